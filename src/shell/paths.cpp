#include "shell/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace ostrel::shell {
namespace {

// An XDG base directory: the variable when it holds an absolute path, else HOME/<fallback>.
Result<std::filesystem::path> xdg_dir(const char *variable, const char *fallback) {
  if (const char *value = std::getenv(variable); value && *value) {
    std::filesystem::path path(value);
    if (path.is_absolute()) return path;
  }
  auto home = OSTREL_TRY(home_dir());
  return home / fallback;
}

std::optional<std::filesystem::path> user_database_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd *found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
    return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

HomeSources system_home_sources() {
  return HomeSources{[]() -> std::optional<std::string> {
                       const char *home = std::getenv("HOME");
                       if (home == nullptr) return std::nullopt;
                       return std::string(home);
                     },
                     user_database_home};
}

Result<std::filesystem::path> home_dir(const HomeSources &sources) {
  if (auto home = sources.home_variable(); home && !home->empty())
    return std::filesystem::path(*home);
  if (auto entry = sources.user_database(); entry && !entry->empty()) return *entry;
  return fail("could not determine the home directory");
}

Result<std::filesystem::path> home_dir() { return home_dir(system_home_sources()); }

Result<std::filesystem::path> Paths::app_data_dir() const {
  auto data = OSTREL_TRY(xdg_dir("XDG_DATA_HOME", ".local/share"));
  return data / identifier_;
}

Result<std::filesystem::path> Paths::app_log_dir() const {
  auto data = OSTREL_TRY(app_data_dir());
  return data / "logs";
}

Result<std::filesystem::path> Paths::app_cache_dir() const {
  auto cache = OSTREL_TRY(xdg_dir("XDG_CACHE_HOME", ".cache"));
  return cache / identifier_;
}

Result<std::filesystem::path> Paths::resource_dir() const {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("could not locate the executable: " + ec.message());
  return exe.parent_path() / "resources";
}

}  // namespace ostrel::shell
