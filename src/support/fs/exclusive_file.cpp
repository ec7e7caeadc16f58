/*
 * Creates files through one O_EXCL open, so finding a name free and taking it are a single step
 * that no other process can get between. The numbered variant runs that open on one candidate name
 * after another and returns the first outcome that is not a name clash.
 */
#include "support/fs/exclusive_file.hpp"

#include <cerrno>

#include "support/sys_error.hpp"

namespace ostrel::support {

ExclusiveFile create_exclusive(const std::filesystem::path &path, mode_t mode, int access) {
  ExclusiveFile out;
  out.path = path;
  // Bits of `access` outside this mask, such as O_TRUNC, are dropped.
  int flags = (access & (O_WRONLY | O_RDWR | O_APPEND)) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  out.fd.reset(::open(path.c_str(), flags, mode));
  if (!out.fd) {
    out.error_number = errno;
    out.error = sys_error("failed to create " + path.string(), out.error_number);
  }
  return out;
}

NumberedName dash_numbered(std::string stem, std::string extension) {
  return [stem = std::move(stem), extension = std::move(extension)](unsigned n) {
    return n == 0 ? stem + extension : stem + "-" + std::to_string(n) + extension;
  };
}

NumberedName paren_numbered(std::string stem, std::string extension) {
  return [stem = std::move(stem), extension = std::move(extension)](unsigned n) {
    return n == 0 ? stem + extension : stem + " (" + std::to_string(n) + ")" + extension;
  };
}

ExclusiveFile create_exclusive_numbered(const std::filesystem::path &dir, const NumberedName &name,
                                        unsigned last_number, mode_t mode, int access) {
  ExclusiveFile out;
  for (unsigned n = 0; n <= last_number; ++n) {
    std::string file_name = name(n);
    // A slash would lead out of `dir`, and a NUL would cut the name short at c_str().
    if (file_name.empty() || file_name == "." || file_name == ".." ||
        file_name.find('/') != std::string::npos || file_name.find('\0') != std::string::npos) {
      out.path = dir / file_name;
      out.error_number = EINVAL;
      out.error = "invalid file name \"" + file_name + "\" in " + dir.string();
      return out;
    }
    out = create_exclusive(dir / file_name, mode, access);
    if (out.ok() || out.error_number != EEXIST) return out;
  }
  // Reached only after a last attempt that ended in EEXIST, so that number and the last path stay
  // in `out` and just the text is replaced.
  out.error = "failed to create a file in " + dir.string() + ": the plain name and numbers 1 to " +
              std::to_string(last_number) + " are all taken";
  return out;
}

}  // namespace ostrel::support
