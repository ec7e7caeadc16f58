/*
 * Works out a brand's service endpoints, as a value or as JSON, and prepares the brand's desktop
 * data directory. The overloads that take no brand fill in the built-in one, and for the directory
 * also the process environment, then forward to the ones that take them. A path is raw bytes here,
 * so the text form goes through a lossy UTF-8 conversion and can differ from the real path when a
 * name in it is not valid UTF-8.
 */
#include "app/server_sync_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "app/service_environment.hpp"

namespace ostrel::veltan_server {
namespace {

// Length of the valid UTF-8 sequence at the start of s, or 0; `bad` is then
// the length of the maximal invalid prefix to replace by one U+FFFD.
std::size_t valid_sequence(std::string_view s, std::size_t &bad) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = b(0);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t need;
  // These bounds hold for the second byte only; the loop widens them again after it. E0 and F0
  // raise the lower bound to refuse overlong forms, ED lowers the upper one to refuse surrogates,
  // and F4 does so to stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return 0;
    unsigned char c = b(i);
    if (c < lo || c > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    // For E2 82 41 the second byte passes and sets bad to 2, then 41 fails: the caller replaces
    // two bytes by one U+FFFD and reads 41 afresh.
    bad = i + 1;
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t bad = 1;
    std::size_t n = valid_sequence(bytes, bad);
    if (n > 0) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(bad);
    }
  }
  return out;
}

service_environment::ServiceEndpoints effective_endpoints() { return effective_endpoints(build_variant::brand()); }

service_environment::ServiceEndpoints effective_endpoints(const build_variant::Brand &brand) {
  return service_environment::endpoints(brand);
}

nlohmann::ordered_json veltan_server_service_endpoints() { return service_environment::to_json(effective_endpoints()); }

Result<std::filesystem::path> desktop_data_dir(const build_variant::Brand &brand, const EnvLookup &env) {
  auto dir = OSTREL_TRY(data_home(brand, env)) / "desktop";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("Cannot prepare " + brand.display_name + " desktop configuration");
  // Through a descriptor of the directory itself: a symbolic link planted in
  // its place is refused instead of having its target's mode changed.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail("Cannot protect " + brand.display_name + " desktop configuration");
  // A directory that already existed gets mode 0700 too; its parents keep theirs.
  int rc = ::fchmod(fd, 0700);
  ::close(fd);
  if (rc != 0) return fail("Cannot protect " + brand.display_name + " desktop configuration");
  return dir;
}

Result<std::string> veltan_server_desktop_data_dir() {
  return veltan_server_desktop_data_dir(build_variant::brand(), process_environment());
}

Result<std::string> veltan_server_desktop_data_dir(const build_variant::Brand &brand, const EnvLookup &env) {
  auto dir = OSTREL_TRY(desktop_data_dir(brand, env));
  return utf8_lossy(dir.native());
}

}  // namespace ostrel::veltan_server
