/*
 * Checks texts, sizes and ownership markers before Workbench package operations use them, and
 * reports a broken rule as an error worded with the caller's label where one is given. The checks
 * that return a Status only judge the value, while validate_bounded_text and validate_sync_state
 * hand back the text to use. Lengths are counted in bytes, not characters. trim_text rests on two
 * white-space scanners and serves both the blank test for paths and the bounded texts. Only
 * check_managed_marker reads the disk; no state is kept between calls.
 */
#include "workbench/packages/fields.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "support/json/json.hpp"
#include "support/sys_error.hpp"
#include "support/utf8.hpp"
#include "workbench/packages/file_text.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

// The ranges are spelled out so the answer does not depend on the locale; bytes from 0x80 up, and
// so all non-ASCII UTF-8, are refused.
bool segment_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool hex_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The count is part of the type, so adding a name means raising it as well.
constexpr std::array<std::string_view, 13> kReservedEnv = {
    "VELTAN_HOME",
    "MEMORY_API_BASE_URL",
    "VELTAN_SIDECAR_HOST",
    "VELTAN_SIDECAR_PORT",
    "VELTAN_AVATAR_LOG_DIR",
    "VELTAN_SERVICE_BASE_URL",
    "VELTAN_SIDECAR_API_TOKEN",
    "VELTAN_AVATAR_SERVER_HOME",
    "VELTAN_SIDECAR_ACCOUNT_ID",
    "VELTAN_SIDECAR_USER_TOKEN",
    "VELTAN_CONNECTOR_RESOURCE_DIR",
    "MEMORY_IMPORT_GATEWAY_BASE_URL",
    "VELTAN_AVATAR_SERVER_ENVIRONMENT",
};

// Length in bytes of the white-space character at the start of `s`, or 0.
std::size_t space_at(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // An ASCII byte that is not a space, or a lone byte of a longer character, ends the search here.
  if (c < 0x80 || s.size() < 2) return 0;
  auto b1 = static_cast<unsigned char>(s[1]);
  // U+0085 and U+00A0, the two white-space characters with a two-byte form.
  if (c == 0xC2 && (b1 == 0x85 || b1 == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  auto b2 = static_cast<unsigned char>(s[2]);
  if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
  // The range stops at 0x8A, so the zero-width space U+200B (E2 80 8B) is not trimmed.
  if (c == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
    return 3;                                           // U+2000..200A, 2028, 2029, 202F
  if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends `s`, or 0.
std::size_t space_before_end(std::string_view s) {
  // Tries tails of 1, 2 and 3 bytes and accepts one only if a single white-space character fills
  // it. For "a" followed by C2 A0, the tail A0 gives 0 and the tail C2 A0 gives 2, a match. For "a
  // b" the tail " b" gives 1, not 2, so nothing is cut.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    auto tail = s.substr(s.size() - n);
    if (space_at(tail) == n) return n;
  }
  return 0;
}

}  // namespace

std::string trim_text(std::string_view value) {
  while (auto n = space_at(value)) value.remove_prefix(n);
  while (auto n = space_before_end(value)) value.remove_suffix(n);
  return std::string(value);
}

Status validate_package_segment(std::string_view value, std::string_view label) {
  // "." and ".." consist of allowed bytes, so the loop below would let them through; as directory
  // names they would point at the folder itself or its parent.
  if (value.empty() || value.size() > 128 || value == "." || value == "..")
    return fail(std::string(label) + " is not a valid package segment");
  for (unsigned char c : value)
    if (!segment_byte(c)) return fail(std::string(label) + " contains unsupported characters");
  return ok();
}

Status validate_relative_package_path(std::string_view value, std::string_view label) {
  std::string name(label);
  // A text that is not blank after trimming is not empty either, which makes the front() call
  // below valid.
  if (trim_text(value).empty() || value.find('\\') != std::string_view::npos)
    return fail(name + " must be a relative package path");
  if (value.front() == '/') return fail(name + " must not be absolute");
  // Components as a path splitter sees them: empty ones and inner "." vanish,
  // a leading "." stays.
  bool named = false;
  bool escapes = false;
  std::size_t index = 0;
  std::size_t start = 0;
  // Runs up to and including start == size, where the part is empty and skipped, so "bin/" passes
  // like "bin".
  while (start <= value.size()) {
    auto end = value.find('/', start);
    if (end == std::string_view::npos) end = value.size();
    auto part = value.substr(start, end - start);
    if (!part.empty()) {
      if (part == "..") escapes = true;
      else if (part == ".") {
        // Only non-empty parts are counted: "bin/./tool" and "bin//tool" pass, while "./tool" is
        // refused for its leading ".".
        if (index == 0) escapes = true;
      } else {
        named = true;
      }
      ++index;
    }
    start = end + 1;
  }
  // Tested before the escape, so "." and ".." alone are told to name a file, while "bin/.." is
  // reported as an escape. Any ".." is refused, even one that would stay inside the root, as in
  // "a/../b".
  if (!named) return fail(name + " must name a file");
  if (escapes) return fail(name + " must not escape the package root");
  return ok();
}

Status validate_sha256_hex(std::string_view value) {
  bool good = value.size() == 64;
  for (unsigned char c : value) good = good && hex_digit(c);
  if (!good) return fail("packageSha256 must be a 64 character hex SHA-256 digest");
  return ok();
}

Status validate_skill_name(std::string_view value, std::string_view label) {
  bool good = !value.empty() && value.size() <= 64;
  for (std::size_t i = 0; good && i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    bool lower_or_digit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // A hyphen is barred only from the first place: "my-skill" and "x-" pass, "-x" does not.
    good = lower_or_digit || (i > 0 && c == '-');
  }
  if (!good) return fail(std::string(label) + " is not a valid Skill name");
  return ok();
}

Status validate_reserved_env(std::string_view name, std::string_view label,
                             std::string_view permitted) {
  // Compared before the list, so the permitted name passes although it is reserved. Matches are
  // exact, including case.
  if (name == permitted) return ok();
  for (auto reserved : kReservedEnv)
    if (name == reserved)
      return fail(std::string(label) + " conflicts with a reserved sidecar environment variable");
  return ok();
}

Result<std::string> validate_bounded_text(std::string_view value, std::string_view label,
                                          std::size_t max_length) {
  auto trimmed = trim_text(value);
  if (trimmed.empty()) return fail(std::string(label) + " is required");
  // The limit applies after trimming: "  abc  " passes with a limit of 3 and comes back as "abc".
  if (trimmed.size() > max_length) return fail(std::string(label) + " is too long");
  // NUL is not white space, so trim_text leaves it in place even at the ends.
  if (trimmed.find('\0') != std::string::npos)
    return fail(std::string(label) + " must not contain NUL bytes");
  return trimmed;
}

Status validate_declared_package_size(std::uint64_t size_bytes) {
  // The cap itself is allowed: 536870912 passes and 536870913 fails. Zero passes too.
  if (size_bytes > kMaxPackageBytes)
    return fail("Workbench package exceeds maximum size of " + std::to_string(kMaxPackageBytes) +
                " bytes");
  return ok();
}

Result<std::string> validate_sync_state(std::string_view value) {
  if (value == "pending" || value == "unknown" || value == "failed" || value == "synced")
    return std::string(value);
  return fail("unsupported Workbench syncState=" + std::string(value));
}

Status check_managed_marker(const std::filesystem::path &marker_path, std::string_view kind,
                            std::string_view workbench_id, std::string_view label,
                            const std::filesystem::path &target_path) {
  const std::string asset = std::string(label) + " " + target_path.string();
  struct stat info {};
  // A missing marker is a refusal, not a pass: without one the asset counts as somebody else's.
  // The same goes for a marker path that is not a regular file.
  if (::stat(marker_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return fail("refusing to overwrite unmanaged " + asset);
  auto text = read_file_text(marker_path);
  if (!text) return fail("failed to read " + marker_path.string() + ": " + text.error());
  auto parsed = support::json::parse(*text);
  if (!parsed) return fail("failed to parse " + marker_path.string() + ": " + parsed.error());
  // Gives nothing for a document that is not an object, a missing key or a value that is not a
  // string. An empty optional equals no text, so each of these ends in a refusal below.
  auto string_at = [&](const char *key) -> std::optional<std::string> {
    if (!parsed->is_object()) return std::nullopt;
    auto it = parsed->find(key);
    if (it == parsed->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto managed_by = string_at("managedBy");
  auto marker_kind = string_at("kind");
  if (managed_by != kManagedBy || marker_kind != kind)
    return fail("refusing to overwrite " + asset + " with invalid managed marker");
  // Kind and manager match by now; only the Workbench that the marker names may overwrite its
  // asset.
  if (string_at("workbenchId") == workbench_id) return ok();
  return fail("refusing to overwrite " + asset + " managed by different Workbench");
}

}  // namespace ostrel::workbench_sidecar_installer
