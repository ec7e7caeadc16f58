#pragma once
// Zip archives made in the test with libzip, returned as bytes.

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testlib/testlib.hpp"

namespace ostrel::pkgtest {

struct ZipEntry {
  std::string name;
  std::string data;                     // ignored for directories (name ends in "/")
  std::optional<std::uint32_t> mode;    // full Unix mode, e.g. 0100755 or 0120777
};

inline std::string make_zip(const std::vector<ZipEntry> &entries) {
  testlib::TempDir dir;
  auto path = dir / "a.zip";
  int error = 0;
  zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return {};
  for (const auto &e : entries) {
    zip_int64_t index;
    if (e.name.ends_with('/')) {
      index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      auto *source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
      index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    if (index < 0) {
      zip_discard(archive);
      return {};
    }
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                     e.mode ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS,
                                     e.mode ? (*e.mode << 16) : 0);
  }
  if (zip_close(archive) != 0) return {};
  return testlib::read_file(path);
}

// Rewrites the uncompressed size that entry `index` declares (its local and
// central headers), so size limits can be tested without big data.
inline void set_declared_size(std::string &zip, int index, std::uint32_t size) {
  auto put = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  int local = 0, central = 0;
  for (std::size_t i = 0; i + 4 <= zip.size(); ++i) {
    if (zip.compare(i, 4, std::string("PK\x03\x04", 4)) == 0 && local++ == index) put(i + 22);
    if (zip.compare(i, 4, std::string("PK\x01\x02", 4)) == 0 && central++ == index) put(i + 24);
  }
}

}  // namespace ostrel::pkgtest
