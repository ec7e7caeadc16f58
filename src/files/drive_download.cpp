/*
 * Saves downloaded bytes where the user chooses. save_drive_file offers the suggested name's last
 * component in the dialog and passes the chosen path to write_download, which fills a temporary
 * file in the target's folder, syncs and closes it, then renames it over the target. A failure at
 * one of these steps leaves the target as it was and unlinks the temporary.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/dialog_paths.hpp"
#include "files/drive_files.hpp"
#include "files/save_temps.hpp"
#include "support/sys_error.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace ostrel::drive_files {
namespace {

namespace fs = std::filesystem;
using shell::Json;

constexpr int kTempAttempts = 100;

std::string at_path(int error_number, const fs::path &temp) {
  return support::errno_text(error_number) + " at path \"" + temp.string() + "\"";
}

// Creates the temporary exclusively, drawing another name on a collision.
Result<std::pair<support::UniqueFd, fs::path>> create_temp(const fs::path &dir) {
  files::remove_stale_save_temps(dir);
  fs::path temp;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    temp = dir / OSTREL_TRY(files::save_temp_name());
    support::UniqueFd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return std::pair(std::move(fd), temp);
    // Only a taken name is worth another draw; after 100 of them the last name tried appears in
    // the error, which is why `temp` outlives the loop.
    if (errno != EEXIST) return fail(at_path(errno, temp));
  }
  return fail(at_path(EEXIST, temp));
}

Status fill_and_sync(int fd, const shell::Bytes &bytes, const fs::path &temp) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(at_path(errno, temp));
    }
    done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so that after a crash the target's name does not stand for data that
  // never reached the disk.
  if (::fsync(fd) != 0) return fail(support::errno_text(errno));
  return ok();
}

// The final name component of the suggestion, if it is usable.
std::optional<std::string> proposed_name(const std::string &suggested) {
  fs::path path(suggested);
  std::string name;
  for (const auto &piece : path) {
    const std::string &text = piece.native();
    if (text.empty() || text == "." || text == "/") continue;
    name = text;
  }
  if (name.empty() || name == ".." || !support::is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace

Status write_download(const fs::path &target, const shell::Bytes &bytes) {
  if (target.filename().empty() || target == target.root_path()) return fail("保存路径无效");
  fs::path dir = target.parent_path();
  // A bare name such as "a.pdf" has an empty parent and uses ".". The temporary shares the
  // target's folder because rename cannot cross file systems.
  auto [fd, temp] = OSTREL_TRY(create_temp(dir.empty() ? fs::path(".") : dir));
  auto filled = fill_and_sync(fd.get(), bytes, temp);
  // Close can report a late write error, so it counts as part of filling. If filling already
  // failed it is not called here, and `fd` closes itself on return.
  if (filled && ::close(fd.release()) != 0) filled = fail(at_path(errno, temp));
  if (!filled) {
    ::unlink(temp.c_str());
    return filled;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    int error = errno;
    ::unlink(temp.c_str());
    return fail("failed to persist temporary file: " + support::errno_text(error));
  }
  return ok();
}

Result<Json> save_drive_file(shell::Dialogs &dialogs, const std::string &suggested_name,
                             const shell::Bytes &bytes) {
  auto name = proposed_name(suggested_name);
  if (!name) return fail("文件名无效");
  shell::FileDialogOptions options;
  options.file_name = *name;
  auto chosen = OSTREL_TRY(dialogs.save(options));
  if (!chosen) return Json();
  auto target = files::local_path(*chosen);
  if (!target) return fail("无法解析保存路径");
  OSTREL_TRY(write_download(*target, bytes));
  return Json(support::lossy_path_text(*target));
}

}  // namespace ostrel::drive_files
