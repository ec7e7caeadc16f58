/*
 * Finds the default folder for meeting minutes, probes whether a folder can be written to, and
 * runs the export. downloads_dir feeds default_export_dir, whose result a caller can hand to
 * export_minutes as the fallback. The file itself is written by
 * meeting_export_file::save_markdown, which checks the folder again, so validate_directory is not
 * a required step before it.
 */
#include "files/exports/meeting_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "files/exports/meeting_export_file.hpp"
#include "shell/paths.hpp"
#include "support/fs/file_read.hpp"
#include "support/sys_error.hpp"
#include "support/utf8.hpp"

namespace ostrel::meeting_export {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxUserDirsBytes = 64 * 1024;

// XDG_DOWNLOAD_DIR="$HOME/..." or an absolute path, as xdg-user-dirs writes it.
std::optional<fs::path> user_dirs_download(const fs::path &home) {
  fs::path config;
  const char *xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of ~/.config.
  config = (xdg && *xdg == '/') ? fs::path(xdg) : home / ".config";
  // Opened non-blocking: a FIFO in its place must not hang the export.
  auto text = support::read_regular_file(config / "user-dirs.dirs", kMaxUserDirsBytes);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    if (!line.starts_with(key) || !line.ends_with("\"")) continue;
    // The key includes the opening quote and the last character is the closing one:
    // XDG_DOWNLOAD_DIR="$HOME/Dl" gives $HOME/Dl, and dropping the first 6 characters leaves Dl
    // under home. Values of another form are passed over and the search goes on.
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.starts_with("$HOME/")) return home / value.substr(6);
    if (value.starts_with("/")) return fs::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> downloads_dir() {
  auto home = shell::absolute_home_dir();
  if (!home) return std::nullopt;
  if (auto configured = user_dirs_download(*home)) return configured;
  return *home / "Downloads";
}

Result<fs::path> default_export_dir(const std::string &display_name) {
  auto downloads = downloads_dir();
  if (!downloads) return fail("unknown path");
  return *downloads / display_name;
}

Status validate_directory(const std::string &directory) {
  std::error_code error;
  fs::path dir(directory);
  if (!dir.is_absolute() || !fs::is_directory(dir, error))
    return fail("Export directory is unavailable");
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return fail("system clock is before the Unix epoch");
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // Actually creating a file tests write access, which is_directory cannot show. Process id and
  // time make the name distinct, and O_EXCL fails rather than open a file that already exists.
  fs::path probe = dir / (".veltan-export-check-" + std::to_string(::getpid()) + "-" +
                          std::to_string(nanos));
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(support::errno_text(errno));
  ::close(fd);
  if (::unlink(probe.c_str()) != 0) return fail(support::errno_text(errno));
  return ok();
}

Result<std::string> export_minutes(const std::optional<std::string> &directory,
                                   const std::optional<fs::path> &default_dir,
                                   const std::string &title, const std::string &date,
                                   const std::string &markdown) {
  std::string target;
  // A folder named by the caller is not created here: if it is missing, save_markdown refuses it.
  // Only the default folder is made on demand.
  if (directory) {
    target = *directory;
  } else {
    if (!default_dir) return fail("unknown path");
    std::error_code error;
    fs::create_directories(*default_dir, error);
    if (error) return fail(error.message());
    target = default_dir->string();
  }
  auto path = OSTREL_TRY(meeting_export_file::save_markdown(target, title, date, markdown));
  return support::lossy_path_text(path);
}

}  // namespace ostrel::meeting_export
