/*
 * Works out the application's directories as paths only: nothing here creates them or checks that
 * they exist.
 */
#include "shell/paths.hpp"

#include <cstdlib>
#include <system_error>

namespace ostrel::shell {

Result<std::filesystem::path> xdg_base_dir(const char *variable, const char *fallback) {
  if (const char *value = std::getenv(variable); value && *value) {
    std::filesystem::path path(value);
    // A relative value is passed over like an unset or empty one: with XDG_CACHE_HOME=cache and
    // home /home/u, the result is /home/u/.cache.
    if (path.is_absolute()) return path;
  }
  auto home = OSTREL_TRY(absolute_home_dir());
  return home / fallback;
}

Result<std::filesystem::path> Paths::app_data_dir() const {
  auto data = OSTREL_TRY(xdg_base_dir("XDG_DATA_HOME", ".local/share"));
  return data / identifier_;
}

Result<std::filesystem::path> Paths::app_log_dir() const {
  auto data = OSTREL_TRY(app_data_dir());
  return data / "logs";
}

Result<std::filesystem::path> Paths::app_cache_dir() const {
  auto cache = OSTREL_TRY(xdg_base_dir("XDG_CACHE_HOME", ".cache"));
  return cache / identifier_;
}

Result<std::filesystem::path> Paths::resource_dir() const {
  std::error_code ec;
  // The link names the running binary whatever the working directory: /opt/app/bin/app gives
  // /opt/app/bin/resources.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("could not locate the executable: " + ec.message());
  return exe.parent_path() / "resources";
}

}  // namespace ostrel::shell
