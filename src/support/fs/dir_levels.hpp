#pragma once
// Coming back up a path of directories whose descriptors were closed on the
// way down: each level is reopened through ".." of the one below it while
// that is still where it was, else by its names from the root, and every step
// must find the very directory (device and inode) that was opened before.
// `Levels` is a random-access range of records with `name` (empty for the
// root), `dev` and `ino`; element 0 is the root.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>

#include "support/unique_fd.hpp"

namespace ostrel::support {

inline constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

template <class Level>
bool is_level(int fd, const Level &level) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && info.st_dev == level.dev && info.st_ino == level.ino;
}

// Level `index` of `levels` below `root`, opened again; invalid when it can
// no longer be reached as the directory it was. `below` is the open
// descriptor of level index + 1, or -1.
template <class Levels>
UniqueFd reopen_level(const std::filesystem::path &root, const Levels &levels, std::size_t index,
                      int below) {
  if (below >= 0) {
    UniqueFd up(::openat(below, "..", kDirOpenFlags));
    if (up && is_level(up.get(), levels[index])) return up;
  }
  UniqueFd at(::open(root.c_str(), kDirOpenFlags));
  if (!at || !is_level(at.get(), levels[0])) return {};
  for (std::size_t i = 1; i <= index; ++i) {
    at.reset(::openat(at.get(), levels[i].name.c_str(), kDirOpenFlags));
    if (!at || !is_level(at.get(), levels[i])) return {};
  }
  return at;
}

}  // namespace ostrel::support
