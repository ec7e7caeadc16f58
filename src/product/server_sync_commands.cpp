/*
 * Answers two requests of the web interface: the service endpoints as JSON, and the desktop data
 * directory as text. The second has a side effect, since desktop_data_dir creates the directory
 * and resets its mode on each call.
 */
#include "product/server_sync_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "product/service_environment.hpp"
#include "support/utf8.hpp"

namespace ostrel::veltan_server {
service_environment::ServiceEndpoints effective_endpoints() {
  return effective_endpoints(build_variant::brand());
}

service_environment::ServiceEndpoints effective_endpoints(const build_variant::Brand &brand) {
  return service_environment::endpoints(brand);
}

nlohmann::ordered_json veltan_server_service_endpoints() {
  return service_environment::to_json(effective_endpoints());
}

Result<std::filesystem::path> desktop_data_dir(const build_variant::Brand &brand,
                                               const EnvLookup &env, const HomeDirLookup &home_dir) {
  auto dir = OSTREL_TRY(data_home(brand, env, home_dir)) / "desktop";
  std::error_code ec;
  // An existing directory is no error, so repeated calls succeed.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("Cannot prepare " + brand.display_name + " desktop configuration");
  // Through a descriptor of the directory itself: a symbolic link planted in
  // its place is refused instead of having its target's mode changed.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // O_NOFOLLOW covers the last path component only; symbolic links in the parents are still
  // followed.
  if (fd < 0) return fail("Cannot protect " + brand.display_name + " desktop configuration");
  // The mode is set on directories that existed before as well, but the parents keep theirs. The
  // result is held in rc so that the descriptor is closed before either outcome returns.
  int rc = ::fchmod(fd, 0700);
  ::close(fd);
  if (rc != 0) return fail("Cannot protect " + brand.display_name + " desktop configuration");
  return dir;
}

Result<std::string> veltan_server_desktop_data_dir() {
  auto env = process_environment();
  return veltan_server_desktop_data_dir(build_variant::brand(), env, user_home_dir(env));
}

Result<std::string> veltan_server_desktop_data_dir(const build_variant::Brand &brand,
                                                   const EnvLookup &env,
                                                   const HomeDirLookup &home_dir) {
  auto dir = OSTREL_TRY(desktop_data_dir(brand, env, home_dir));
  // The text is for display or transport: when the path is not valid UTF-8, it no longer names the
  // same directory.
  return support::lossy_path_text(dir);
}

}  // namespace ostrel::veltan_server
