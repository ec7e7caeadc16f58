/*
 * Empties a directory tree with an explicit stack of levels instead of recursion. On entering a
 * directory its files go at once and its subdirectories are queued; the loop descends into queued
 * names until a level has none left, then returns to the parent and removes the emptied directory
 * there by name. `fd` is the directory of the last level, so the two must change together.
 */
#include "support/fs/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/fs/dir_levels.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::support {
namespace {

std::error_code errno_code(int error) { return {error, std::generic_category()}; }

// `dev` and `ino` are recorded at the open, so that a directory can be recognised by identity and
// not just by name.
struct Level {
  std::string name;  // in its parent; empty for the top
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> directories;  // listed, not yet removed
};

// Removes the level's files and links and lists its directories.
std::error_code clear_files(int fd, Level &level) {
  // closedir closes the descriptor it was given, while the caller still needs `fd` to open the
  // subdirectories, so the listing works on a duplicate.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR *dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (dir == nullptr) {
    int error = errno;
    if (copy >= 0) ::close(copy);
    return errno_code(error);
  }
  std::error_code failed;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    dirent *entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) failed = errno_code(errno);
      break;
    }
    const char *name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    bool directory = entry->d_type == DT_DIR;
    // Some file systems give no type in the listing, and unlinking needs to know whether this is a
    // directory.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that vanished meanwhile is as good as removed.
        if (errno == ENOENT) continue;
        failed = errno_code(errno);
        break;
      }
      directory = S_ISDIR(info.st_mode);
    }
    if (directory) {
      level.directories.emplace_back(name);
    } else if (::unlinkat(fd, name, 0) != 0 && errno != ENOENT) {
      failed = errno_code(errno);
      break;
    }
  }
  ::closedir(dir);
  return failed;
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path &path) {
  struct stat info {};
  // lstat, so that a link at `path` is unlinked itself and its target stays.
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::error_code() : errno_code(errno);
  if (!S_ISDIR(info.st_mode))
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? std::error_code() : errno_code(errno);

  UniqueFd fd(::open(path.c_str(), kDirOpenFlags));
  if (!fd) return errno_code(errno);
  std::vector<Level> levels(1);
  if (::fstat(fd.get(), &info) != 0) return errno_code(errno);
  levels[0].dev = info.st_dev;
  levels[0].ino = info.st_ino;
  if (auto error = clear_files(fd.get(), levels[0])) return error;

  while (true) {
    Level &level = levels.back();
    if (!level.directories.empty()) {
      std::string name = std::move(level.directories.back());
      // Taken off the queue before the open, so a name that has vanished is not tried again.
      level.directories.pop_back();
      UniqueFd child(::openat(fd.get(), name.c_str(), kDirOpenFlags));
      if (!child) {
        if (errno == ENOENT) continue;
        // Replaced by a file or a link since it was listed.
        if ((errno == ENOTDIR || errno == ELOOP) && ::unlinkat(fd.get(), name.c_str(), 0) == 0) continue;
        return errno_code(errno);
      }
      Level below;
      below.name = std::move(name);
      if (::fstat(child.get(), &info) != 0) return errno_code(errno);
      below.dev = info.st_dev;
      below.ino = info.st_ino;
      if (auto error = clear_files(child.get(), below)) return error;
      // push_back may move the stack's storage, so `level` must not be used after this; `continue`
      // binds it afresh.
      levels.push_back(std::move(below));
      fd = std::move(child);
      continue;
    }
    // The top has no parent on the stack and is removed by its path after the loop.
    if (levels.size() == 1) break;
    // With three levels open this asks for index 1, the parent of the level just emptied.
    UniqueFd parent = reopen_level(path, levels, levels.size() - 2, fd.get());
    if (!parent) return errno_code(ESTALE);
    // An entry added since the listing makes this fail as not empty, which ends the removal.
    // `level` is still the last element here, so its name is used before the pop.
    if (::unlinkat(parent.get(), level.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return errno_code(errno);
    levels.pop_back();
    fd = std::move(parent);
  }
  fd.reset();
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return errno_code(errno);
  return {};
}

}  // namespace ostrel::support
