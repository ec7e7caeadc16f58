/*
 * Lays out an archive by computed offsets: one local header, the central directory, then the end
 * records. Since each directory header is the same 47 bytes and points at the one local header,
 * the directory can be written in large repeated chunks or skipped altogether. Sizes and offsets
 * always follow the real layout; only the declared count can disagree with it.
 */
#include "testlib/zip_shapes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ostrel::testlib {
namespace {

// Little-endian, as zip wants: 0x031e in two bytes becomes 1e 03. Higher bytes that do not fit are
// dropped.
void put(std::string &out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// pwrite may write less than asked, so the rest is retried at the advanced offset. Zero bytes
// counts as a failure, or the loop could run forever.
void write_at(int fd, std::uint64_t offset, const std::string &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                         static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("zip shape write: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

// The one file every header names: "a", stored, empty.
std::string local_header() {
  std::string h = "PK\x03\x04";
  put(h, 10, 2);  // version needed
  put(h, 0, 2);   // flags
  put(h, 0, 2);   // stored
  put(h, 0, 4);   // time and date
  put(h, 0, 4);   // crc
  put(h, 0, 4);   // compressed size
  put(h, 0, 4);   // size
  put(h, 1, 2);   // name length
  put(h, 0, 2);   // extra length
  return h + "a";
}

std::string central_header() {
  std::string h = "PK\x01\x02";
  put(h, 0x031e, 2);  // made by Unix
  put(h, 10, 2);
  put(h, 0, 2);
  put(h, 0, 2);
  put(h, 0, 4);
  put(h, 0, 4);
  put(h, 0, 4);
  put(h, 0, 4);
  put(h, 1, 2);  // name length
  put(h, 0, 2);  // extra length
  put(h, 0, 2);  // comment length
  put(h, 0, 2);  // disk
  put(h, 0, 2);  // internal attributes
  // For entries made by Unix the upper 16 bits hold the file mode, here a regular file with 0644.
  put(h, std::uint64_t{0100644} << 16, 4);
  put(h, 0, 4);  // local header at 0
  return h + "a";
}

}  // namespace

void write_zip_shape(const std::filesystem::path &path, const ZipShape &shape) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("zip shape open " + path.string() + ": " + std::strerror(errno));
  try {
    const std::string local = local_header();
    const std::string header = central_header();
    write_at(fd, 0, local);
    const std::uint64_t dir_at = local.size();
    // Three headers take 141 bytes from offset 31, so the end records start at 172. With a hole
    // nothing is written in that range, and it reads as zeros.
    const std::uint64_t dir_size = shape.headers * header.size();
    if (!shape.hole) {
      // Whole headers in chunks of about a megabyte.
      std::string chunk;
      for (std::size_t i = 0; i < (1u << 20) / header.size(); ++i) chunk += header;
      // 22310 headers fit a chunk; 50,000 are written as 22310, 22310 and 5380.
      const std::uint64_t per_chunk = chunk.size() / header.size();
      for (std::uint64_t written = 0; written < shape.headers;) {
        const std::uint64_t n = std::min(per_chunk, shape.headers - written);
        write_at(fd, dir_at + written * header.size(), n == per_chunk ? chunk : chunk.substr(0, n * header.size()));
        written += n;
      }
      // Overwrites the fourth signature byte of the last header. Without headers the offset would
      // fall before the directory, hence the check.
      if (shape.damage_last && shape.headers > 0)
        write_at(fd, dir_at + dir_size - header.size() + 3, std::string(1, '\x09'));
    }

    const std::uint64_t declared = shape.declared == UINT64_MAX ? shape.headers : shape.declared;
    std::string end;
    const std::uint64_t end64_at = dir_at + dir_size;
    if (shape.zip64) {
      std::string record = "PK\x06\x06";
      // The record's length leaves out its own signature and length field: 56 - 12 = 44.
      put(record, 44, 8);  // the rest of the record
      put(record, 45, 2);
      put(record, 45, 2);
      put(record, 0, 4);
      put(record, 0, 4);
      put(record, declared, 8);
      put(record, declared, 8);
      put(record, dir_size, 8);
      put(record, dir_at, 8);
      write_at(fd, end64_at, record);
      end += "PK\x06\x07";
      put(end, 0, 4);
      put(end, end64_at, 8);
      put(end, 1, 4);
    }
    end += "PK\x05\x06";
    put(end, 0, 2);
    put(end, 0, 2);
    // With zip64, all ones sends the reader to the 64-bit record. Without it only the low 16 bits
    // remain, so 70,000 is stored as 4464.
    const std::uint64_t short_count = shape.zip64 ? 0xFFFF : (declared & 0xFFFF);
    put(end, short_count, 2);
    put(end, short_count, 2);
    put(end, shape.zip64 ? 0xFFFFFFFFu : dir_size, 4);
    put(end, shape.zip64 ? 0xFFFFFFFFu : dir_at, 4);
    put(end, 0, 2);  // comment length
    std::string ends;
    // Each copy repeats the locator too, as it must stand directly before its end record; the
    // 56-byte zip64 record is written once.
    for (int i = 0; i <= shape.extra_end_records; ++i) ends += end;
    write_at(fd, end64_at + (shape.zip64 ? 56 : 0), ends);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) throw std::runtime_error("zip shape close: " + std::string(std::strerror(errno)));
}

}  // namespace ostrel::testlib
