#include "support/zip_entry_bound.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "support/sys_error.hpp"

namespace ostrel::support {
namespace {

constexpr std::size_t kEndLength = 22;        // end of central directory record
constexpr std::size_t kLocatorLength = 20;    // zip64 end locator, right before it
constexpr std::size_t kEnd64Length = 56;      // zip64 end record
constexpr std::size_t kHeaderLength = 46;     // central directory header, without its names
constexpr std::size_t kMaxComment = 65535;
// Where readers look for end records: the largest comment, the record and its
// locator, and one locator more so that of the earliest record is in view.
constexpr std::size_t kTail = kMaxComment + kEndLength + 2 * kLocatorLength;

constexpr unsigned char kEndMagic[] = {'P', 'K', 5, 6};
constexpr unsigned char kLocatorMagic[] = {'P', 'K', 6, 7};
constexpr unsigned char kEnd64Magic[] = {'P', 'K', 6, 6};
constexpr unsigned char kHeaderMagic[] = {'P', 'K', 1, 2};

std::uint64_t little(const unsigned char *p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

bool has(const unsigned char *p, const unsigned char (&magic)[4]) {
  return std::memcmp(p, magic, sizeof magic) == 0;
}

// Exactly `size` bytes at `offset`; none when the file ends first.
Result<bool> read_at(int fd, std::uint64_t offset, unsigned char *out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    if (n == 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

Result<bool> magic_at(int fd, std::uint64_t offset, const unsigned char (&magic)[4]) {
  unsigned char bytes[4];
  if (!OSTREL_TRY(read_at(fd, offset, bytes, sizeof bytes))) return false;
  return has(bytes, magic);
}

// The headers a reader walks in the directory at [offset, offset + size):
// one after another until the bytes run out or one is not a header. Only the
// fixed part of each is read; counting stops above `limit`.
Result<std::uint64_t> count_headers(int fd, std::uint64_t offset, std::uint64_t size,
                                    std::uint64_t limit) {
  std::vector<unsigned char> buffer(1 << 16);
  std::uint64_t buffer_at = 0;
  std::size_t buffered = 0;
  std::uint64_t count = 0;
  const std::uint64_t end = offset + size;
  for (std::uint64_t at = offset; end - at >= kHeaderLength && count <= limit;) {
    if (at < buffer_at || at + kHeaderLength > buffer_at + buffered) {
      buffer_at = at;
      buffered = 0;
      while (buffered < buffer.size()) {
        ssize_t n = ::pread(fd, buffer.data() + buffered, buffer.size() - buffered,
                            static_cast<off_t>(at + buffered));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_text(errno));
        if (n == 0) break;
        buffered += static_cast<std::size_t>(n);
      }
      if (buffered < kHeaderLength) break;
    }
    const unsigned char *header = buffer.data() + (at - buffer_at);
    if (!has(header, kHeaderMagic)) break;
    ++count;
    at += kHeaderLength + little(header + 28, 2) + little(header + 30, 2) + little(header + 32, 2);
  }
  return count;
}

struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t declared = 0;
  bool zip64 = false;
};

}  // namespace

Result<std::uint64_t> zip_entry_bound(int fd, std::uint64_t limit) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(errno_text(errno));
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  if (file_size < kEndLength) return std::uint64_t{0};
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kTail));
  const std::uint64_t tail_at = file_size - tail_size;
  std::vector<unsigned char> tail(tail_size);
  if (!OSTREL_TRY(read_at(fd, tail_at, tail.data(), tail.size()))) return fail("the file shrank while it was read");

  std::uint64_t most = 0;
  std::optional<Directory> found;
  int directories = 0;
  for (std::size_t p = tail_size - kEndLength + 1; p-- > 0;) {
    const unsigned char *end = tail.data() + p;
    if (!has(end, kEndMagic)) continue;
    Directory dir;
    dir.declared = std::max(little(end + 8, 2), little(end + 10, 2));
    dir.size = little(end + 12, 4);
    dir.offset = little(end + 16, 4);
    if (p >= kLocatorLength && has(end - kLocatorLength, kLocatorMagic)) {
      unsigned char record[kEnd64Length];
      const std::uint64_t record_at = little(end - kLocatorLength + 8, 8);
      if (OSTREL_TRY(read_at(fd, record_at, record, sizeof record)) && has(record, kEnd64Magic)) {
        dir.zip64 = true;
        // All ones in the short count says "see zip64".
        if (dir.declared == 0xFFFF) dir.declared = 0;
        dir.declared = std::max({dir.declared, little(record + 24, 8), little(record + 32, 8)});
        dir.size = little(record + 40, 8);
        dir.offset = little(record + 48, 8);
      }
    }
    most = std::max(most, dir.declared);
    // An end record whose directory is not there costs a reader nothing more.
    if (dir.offset < file_size && OSTREL_TRY(magic_at(fd, dir.offset, kHeaderMagic))) {
      ++directories;
      found = dir;
    }
  }
  if (most > limit) return most;
  if (directories > 1) return fail("more than one end of central directory record");
  // Without zip64 a reader goes on past the declared count while the directory
  // has room for more headers; only a directory that large is walked.
  if (found && !found->zip64 && found->size / kHeaderLength > limit)
    most = std::max(most, OSTREL_TRY(count_headers(fd, found->offset, found->size, limit)));
  return most;
}

}  // namespace ostrel::support
