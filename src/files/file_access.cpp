/*
 * Opens a path without waiting on it and reads a descriptor into a buffer the caller owns. The two
 * functions meet only through the descriptor, so a caller can judge type, identity and size from
 * the stored fstat before reading a byte.
 */
#include "files/file_access.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ostrel::files {

OpenedPath open_for_reading(const std::filesystem::path &path, bool no_follow) {
  OpenedPath out;
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (no_follow ? O_NOFOLLOW : 0);
  out.fd.reset(::open(path.c_str(), flags));
  if (!out.fd) {
    out.error_number = errno;
    return out;
  }
  if (::fstat(out.fd.get(), &out.info) != 0) {
    // The errno is saved before the reset, since closing the descriptor may overwrite it.
    out.error_number = errno;
    out.fd.reset();
    return out;
  }
  if (S_ISREG(out.info.st_mode)) {
    int status = ::fcntl(out.fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(out.fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
      out.error_number = errno;
      out.fd.reset();
    }
  }
  return out;
}

int read_up_to(int fd, std::vector<std::uint8_t> &buffer, std::uint64_t cap) {
  std::size_t used = buffer.size();
  const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(cap, SIZE_MAX));
  int error = 0;
  while (used < limit) {
    if (used == buffer.capacity()) {
      // The file grew past what the caller expected.
      std::size_t grown = std::max<std::size_t>(used * 2, 64 * 1024);
      buffer.reserve(std::min(grown, limit));
    }
    // Growing the size to the capacity gives read() room to fill; the bytes past `used` are zero
    // filler until the last resize trims them, also after an error.
    buffer.resize(std::min(buffer.capacity(), limit));
    ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  buffer.resize(used);
  return error;
}

}  // namespace ostrel::files
