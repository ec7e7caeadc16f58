#pragma once
// Opening and reading files whose paths come from outside. The open is
// non-blocking and the type is judged on the open descriptor, so a FIFO or a
// device put at the path cannot hang a worker. Errors carry the errno, since
// each command words its own texts around the system's.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/unique_fd.hpp"

namespace ostrel::files {

struct OpenedPath {
  support::UniqueFd fd;  // blocking mode again when the file is regular
  struct stat info {};   // fstat of the open descriptor
  int error_number = 0;  // non-zero: nothing was opened (or fstat failed)

  bool ok() const { return error_number == 0; }
  bool is_regular() const { return ok() && S_ISREG(info.st_mode); }
};

// O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, with O_NOFOLLOW on request.
OpenedPath open_for_reading(const std::filesystem::path &path, bool no_follow = false);

// Appends what `fd` still holds to `buffer` until the end of the file or
// until the buffer holds `cap` bytes. It grows the buffer only beyond its
// capacity, so a caller that reserved the file's size plus one reads it into
// that one allocation. Answers 0 or the errno of a failed read.
int read_up_to(int fd, std::vector<std::uint8_t> &buffer, std::uint64_t cap);

}  // namespace ostrel::files
