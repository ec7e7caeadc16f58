/*
 * Opens files without waiting on whatever stands at the path, accepts only regular ones, and reads
 * them whole under a byte limit. open_regular does the system calls and reports which step failed;
 * open_checked turns that into an error text plus number, and the public openers reduce it to a
 * Result. read_opened relies on the fstat data taken at the open for its first buffer size, but
 * the limit is enforced on the bytes really read.
 */
#include "support/fs/file_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "support/sys_error.hpp"

namespace ostrel::support {
namespace {

struct OpenOutcome {
  std::optional<OpenedFile> file;
  int error_number = 0;
  std::string error;
};

OpenOutcome open_checked(const std::filesystem::path &path, const ReadOptions &options) {
  OpenOutcome out;
  RegularOpen opened = open_regular(path, O_RDONLY | (options.no_follow ? O_NOFOLLOW : 0));
  out.error_number = opened.error_number;
  switch (opened.failed) {
    case RegularOpen::Failed::none:
      out.file = std::move(opened.file);
      break;
    case RegularOpen::Failed::open:
      out.error = sys_error("failed to open " + path.string(), out.error_number);
      break;
    case RegularOpen::Failed::inspect:
      out.error = sys_error("failed to inspect " + path.string(), out.error_number);
      break;
    case RegularOpen::Failed::not_regular:
      // A descriptor that fstat showed not to be regular comes back with number 0, and a refused
      // open with ENXIO; both become EINVAL here.
      out.error_number = EINVAL;
      out.error = path.string() + " is not a regular file";
      break;
  }
  return out;
}

std::string too_large(const std::filesystem::path &path, std::uint64_t max_bytes) {
  return path.string() + " is larger than " + std::to_string(max_bytes) + " bytes";
}

}  // namespace

RegularOpen open_regular(const std::filesystem::path &path, int flags, mode_t mode) {
  RegularOpen out;
  OpenedFile file;
  file.fd.reset(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!file.fd) {
    out.error_number = errno;
    struct stat st {};
    // The second look treats a final link just as the open did. It only decides which failure is
    // reported, since no descriptor was obtained.
    const int at = (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0;
    if (out.error_number == ENXIO && ::fstatat(AT_FDCWD, path.c_str(), &st, at) == 0 &&
        !S_ISREG(st.st_mode)) {
      out.failed = RegularOpen::Failed::not_regular;
    } else {
      out.failed = RegularOpen::Failed::open;
    }
    return out;
  }
  if (::fstat(file.fd.get(), &file.info) != 0) {
    out.error_number = errno;
    out.failed = RegularOpen::Failed::inspect;
    return out;
  }
  if (!S_ISREG(file.info.st_mode)) {
    out.failed = RegularOpen::Failed::not_regular;
    return out;
  }
  // The status flags are read first so that clearing O_NONBLOCK keeps the others, such as
  // O_APPEND.
  const int status = ::fcntl(file.fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(file.fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    out.error_number = errno;
    out.failed = RegularOpen::Failed::open;
    return out;
  }
  out.file = std::move(file);
  return out;
}

Result<OpenedFile> open_regular_file(const std::filesystem::path &path,
                                     const ReadOptions &options) {
  auto out = open_checked(path, options);
  if (!out.file) return fail(std::move(out.error));
  return std::move(*out.file);
}

Result<std::optional<OpenedFile>> open_regular_file_if_exists(const std::filesystem::path &path,
                                                              const ReadOptions &options) {
  auto out = open_checked(path, options);
  if (out.file) return std::optional<OpenedFile>(std::move(*out.file));
  // A missing parent folder also gives ENOENT, as does a followed link whose target is missing, so
  // both count as no file.
  if (out.error_number == ENOENT) return std::optional<OpenedFile>();
  return fail(std::move(out.error));
}

Result<std::string> read_opened(OpenedFile &file, const std::filesystem::path &path,
                                std::uint64_t max_bytes) {
  auto expected = static_cast<std::uint64_t>(file.info.st_size);
  // Refused before the buffer is allocated, so a huge file costs no memory.
  if (expected > max_bytes) return fail(too_large(path, max_bytes));
  std::string buffer;
  // One byte more than expected, so the common case ends on a single short read.
  buffer.resize(static_cast<size_t>(expected) + 1);
  size_t used = 0;
  for (;;) {
    // A full buffer does not tell whether the file has ended, so it grows and reads again until a
    // read returns 0. A file reporting size 0, as those under /proc do, starts with 1 byte and
    // doubles from there.
    if (used == buffer.size()) {
      if (used > max_bytes) return fail(too_large(path, max_bytes));
      // One byte over the limit is allowed in, which is how an overrun shows; at UINT64_MAX the
      // addition would wrap to 0. With st_size 10 and max_bytes 15, a file that grew fills 11
      // bytes, then min(22, 16) = 16, and filling those is an error.
      std::uint64_t cap = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
      buffer.resize(static_cast<size_t>(std::min<std::uint64_t>(buffer.size() * 2, cap)));
    }
    ssize_t n = ::read(file.fd.get(), buffer.data() + used, buffer.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error("failed to read " + path.string(), errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  if (used > max_bytes) return fail(too_large(path, max_bytes));
  buffer.resize(used);
  return buffer;
}

Result<std::string> read_regular_file(const std::filesystem::path &path, std::uint64_t max_bytes,
                                      const ReadOptions &options) {
  auto file = OSTREL_TRY(open_regular_file(path, options));
  return read_opened(file, path, max_bytes);
}

}  // namespace ostrel::support
