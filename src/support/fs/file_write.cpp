/*
 * Loops over write until no bytes are left, and syncs a folder through a descriptor opened just
 * for that.
 */
#include "support/fs/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/sys_error.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::support {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // Nothing was written by an interrupted call, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    // A short write of 3 out of 10 bytes leaves 7 for the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Status sync_directory(const std::filesystem::path &dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(sys_error("failed to open directory " + dir.string(), errno));
  if (::fsync(fd.get()) != 0) return fail(sys_error("failed to sync " + dir.string(), errno));
  return ok();
}

}  // namespace ostrel::support
