#pragma once
// Reading files named by outside input. The open is non-blocking and the type
// is checked on the open descriptor, so a FIFO or device named by a caller
// cannot hang a worker and a swap between check and read is impossible.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/result.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::support {

struct ReadOptions {
  // Refuse a symbolic link as the final component.
  bool no_follow = false;
};

// A regular file opened for reading (blocking mode) with its fstat data.
struct OpenedFile {
  UniqueFd fd;
  struct stat info {};
};

// The outcome of open_regular: the file, or the step that failed with its
// errno (none for a file that is not regular).
struct RegularOpen {
  enum class Failed { none, open, inspect, not_regular };
  std::optional<OpenedFile> file;
  Failed failed = Failed::none;
  int error_number = 0;
};

// Opens `path` with `flags` (`mode` when O_CREAT creates it) so that nothing
// at the path can block the open: O_NONBLOCK, O_NOCTTY and O_CLOEXEC are
// added, and the descriptor comes back in blocking mode only once fstat shows
// a regular file. A FIFO without a reader or a socket, which refuse the open
// itself (ENXIO), count as not regular too.
RegularOpen open_regular(const std::filesystem::path &path, int flags, mode_t mode = 0);

// Opens `path` and refuses anything but a regular file.
Result<OpenedFile> open_regular_file(const std::filesystem::path &path,
                                     const ReadOptions &options = {});
// The same, but a missing file (ENOENT, and only that) is none.
Result<std::optional<OpenedFile>> open_regular_file_if_exists(const std::filesystem::path &path,
                                                              const ReadOptions &options = {});

// Reads the rest of the file into one buffer sized from fstat, growing only if
// the file grew; more than `max_bytes` is an error. `path` names it in errors.
Result<std::string> read_opened(OpenedFile &file, const std::filesystem::path &path,
                                std::uint64_t max_bytes);

Result<std::string> read_regular_file(const std::filesystem::path &path, std::uint64_t max_bytes,
                                      const ReadOptions &options = {});

}  // namespace ostrel::support
