#pragma once
// Files that must never replace anything: created with O_EXCL (a symbolic link
// in the way counts as an existing name), optionally trying numbered names.

#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/unique_fd.hpp"

namespace ostrel::support {

// The outcome of an exclusive creation. On failure `fd` is empty, `error_number`
// is the errno of the creation (EEXIST when every allowed name was taken) and
// `error` a text naming the operation, the path and the system's error.
struct ExclusiveFile {
  UniqueFd fd;
  std::filesystem::path path;  // the created file; on failure the last name tried
  int error_number = 0;
  std::string error;

  bool ok() const { return fd.valid(); }
};

// Creates `path` exclusively. `access` is O_WRONLY or O_RDWR, optionally with
// O_APPEND; `mode` is subject to the umask.
ExclusiveFile create_exclusive(const std::filesystem::path &path, mode_t mode = 0600,
                               int access = O_WRONLY);

// The file name of attempt `n`: 0 is the plain name, 1.. the numbered ones.
using NumberedName = std::function<std::string(unsigned n)>;

// "stem.ext", then "stem-1.ext", "stem-2.ext", ... (`extension` includes its dot).
NumberedName dash_numbered(std::string stem, std::string extension);
// "stem.ext", then "stem (1).ext", "stem (2).ext", ...
NumberedName paren_numbered(std::string stem, std::string extension);

// Tries the plain name and then the numbered names 1 to `last_number` in `dir`,
// moving on only when a name exists; any other error ends the attempt at once.
// A name that is not a single path component is refused.
ExclusiveFile create_exclusive_numbered(const std::filesystem::path &dir, const NumberedName &name,
                                        unsigned last_number, mode_t mode = 0600,
                                        int access = O_WRONLY);

}  // namespace ostrel::support
