// The name and path rules: the zip entry test, the package path and segment
// checks, the chat workspace path and file-name rules, and the save panels'
// name cleaning. Whatever a rule accepts stays inside the directory it is
// joined to; whatever a cleaner makes is a single harmless name.

#include <unicode/utf8.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "files/file_names.hpp"
#include "files/path_names.hpp"
#include "files/text_rules.hpp"
#include "fuzz_check.hpp"
#include "support/utf8.hpp"
#include "workbench/fields.hpp"
#include "workbench/staging.hpp"

namespace fs = std::filesystem;
namespace wb = ostrel::workbench_sidecar_installer;
namespace chat = ostrel::chat_attachments;
namespace files = ostrel::files;
using ostrel::support::is_valid_utf8;

namespace {

const fs::path kRoot = "/scratch/root";

// Joined below the root, the path names something strictly inside it.
bool stays_inside(std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return false;
  fs::path joined = (kRoot / fs::path(std::string(relative))).lexically_normal();
  fs::path back = joined.lexically_relative(kRoot);
  if (back.empty() || back == ".") return false;
  for (const auto &piece : back)
    if (piece == "..") return false;
  return true;
}

bool has_dot_dot_piece(std::string_view path) {
  for (const auto &piece : fs::path(std::string(path)))
    if (piece == "..") return true;
  return false;
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (int32_t i = 0, n = static_cast<int32_t>(text.size()); i < n; ++count) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t *>(text.data()), i, n, c);
  }
  return count;
}

void zip_entry_rules(std::string_view name, std::optional<std::uint32_t> mode) {
  auto entry = wb::check_zip_entry(name, mode);
  if (!entry) return;
  FUZZ_CHECK(!mode || (*mode & 0170000) != 0120000);
  FUZZ_CHECK(is_valid_utf8(*entry));
  FUZZ_CHECK(!entry->empty() && entry->front() != '/');
  FUZZ_CHECK(!has_dot_dot_piece(*entry));
  FUZZ_CHECK(stays_inside(*entry));
}

void package_rules(std::string_view text) {
  if (wb::validate_relative_package_path(text, "entry")) {
    FUZZ_CHECK(text.front() != '/' && text.find('\\') == std::string_view::npos);
    FUZZ_CHECK(!has_dot_dot_piece(text));
    if (text.find('\0') == std::string_view::npos) FUZZ_CHECK(stays_inside(text));
  }
  if (wb::validate_package_segment(text, "segment")) {
    FUZZ_CHECK(stays_inside(text));
    FUZZ_CHECK((kRoot / std::string(text)).lexically_normal().parent_path() == kRoot);
  }
  auto trimmed = wb::trim_text(text);
  FUZZ_CHECK(wb::trim_text(trimmed) == trimmed);
}

void chat_rules(std::string_view text) {
  if (chat::is_safe_relative_path(text)) {
    FUZZ_CHECK(is_valid_utf8(text));
    FUZZ_CHECK(stays_inside(text));
    FUZZ_CHECK(!has_dot_dot_piece(text));
    FUZZ_CHECK(text.find_first_of(std::string_view("\\:\0", 3)) == std::string_view::npos);
    FUZZ_CHECK(text.back() != ' ' && text.back() != '.');
  }
  const std::string file = chat::attachment_file_name(text);
  FUZZ_CHECK(file.starts_with("input-"));
  FUZZ_CHECK(file.size() <= 6 + 200 + 33);
  FUZZ_CHECK(file.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
  FUZZ_CHECK(file != "." && file != "..");
  FUZZ_CHECK(stays_inside(file));
  if (is_valid_utf8(text)) {
    FUZZ_CHECK(is_valid_utf8(file));
    FUZZ_CHECK(code_points(chat::sanitize_name_chars(text)) == code_points(text));
  }
}

void save_name_rules(std::string_view text, std::size_t max_chars, std::size_t max_bytes) {
  if (auto name = files::final_component(text)) {
    FUZZ_CHECK(!name->empty() && *name != "." && *name != "..");
    FUZZ_CHECK(name->find('/') == std::string_view::npos);
  }
  if (auto extension = files::extension_of(text)) {
    FUZZ_CHECK(extension->find('.') == std::string_view::npos);
    FUZZ_CHECK(text.ends_with("." + std::string(*extension)));
  }
  auto dots = files::trim_spaces_and_dots(text);
  FUZZ_CHECK(dots.empty() || (dots.front() != ' ' && dots.front() != '.' && dots.back() != ' ' &&
                              dots.back() != '.'));
  if (!is_valid_utf8(text)) return;
  const std::string clean = files::sanitize_name_chars(text, max_chars, max_bytes);
  FUZZ_CHECK(clean.size() <= max_bytes && code_points(clean) <= max_chars);
  FUZZ_CHECK(is_valid_utf8(clean));
  for (int32_t i = 0, n = static_cast<int32_t>(clean.size()); i < n;) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t *>(clean.data()), i, n, c);
    FUZZ_CHECK(c >= 0 && !files::is_unsafe_name_char(static_cast<char32_t>(c)));
  }
  auto trimmed = files::trim_unicode_space(text);
  FUZZ_CHECK(files::trim_unicode_space(trimmed) == trimmed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::optional<std::uint32_t> mode;
  if (input.ConsumeBool()) mode = input.ConsumeIntegral<std::uint32_t>();
  auto max_chars = input.ConsumeIntegralInRange<std::size_t>(0, 300);
  auto max_bytes = input.ConsumeIntegralInRange<std::size_t>(0, 1200);
  const std::string text = input.ConsumeRemainingBytesAsString();
  zip_entry_rules(text, mode);
  package_rules(text);
  chat_rules(text);
  save_name_rules(text, max_chars, max_bytes);
  return 0;
}
