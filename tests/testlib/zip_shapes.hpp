#pragma once
// Zip archives of a given shape, written byte by byte: many entries in few
// bytes (every central directory header names the same empty stored file),
// counts that disagree with the directory, and extra end records. Made at test
// time, never committed.

#include <cstdint>
#include <filesystem>

namespace ostrel::testlib {

struct ZipShape {
  std::uint64_t headers = 0;  // central directory headers written
  // The count in the end records; the number of headers when unset.
  std::uint64_t declared = UINT64_MAX;
  // zip64 end records (with the locator); needed above 65,535 entries.
  bool zip64 = false;
  // The last header's signature is broken: a reader that walks the whole
  // directory fails there.
  bool damage_last = false;
  // The directory is left a hole of zeros (a sparse file): the end records
  // are right, but no reader could build a table from it.
  bool hole = false;
  // Copies of the end records appended after them, each naming the same
  // directory.
  int extra_end_records = 0;
};

// Writes the archive to `path` (replacing it); throws on a write failure.
void write_zip_shape(const std::filesystem::path &path, const ZipShape &shape);

}  // namespace ostrel::testlib
