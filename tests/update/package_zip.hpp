#pragma once
// Update packages and install trees made at test time: a zip written by
// libzip with the entries as given, and a marked install tree.

#include <fcntl.h>
#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/unique_fd.hpp"
#include "testlib/testlib.hpp"
#include "update/install_marker.hpp"

namespace ostrel::desktop_updater::testing {

struct Entry {
  std::string name;
  std::string content;
  unsigned mode = 0100644;  // unix st_mode in the external attributes
};

inline void write_zip(const std::filesystem::path &path, const std::vector<Entry> &entries) {
  std::filesystem::remove(path);
  int error = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (z == nullptr) throw std::runtime_error("zip_open");
  for (const auto &e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // The entries outlive zip_close, which reads the buffers.
      zip_source_t *src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    }
    if (index < 0) throw std::runtime_error("zip add " + e.name);
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
}

inline support::UniqueFd open_read(const std::filesystem::path &path) {
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw std::runtime_error("open " + path.string());
  return fd;
}

inline std::string marker_for(const std::string &identifier, const std::string &version = "2.0.0") {
  return install_marker_text({identifier, version});
}

inline Entry marker_entry(const std::string &identifier, const std::string &version = "2.0.0") {
  return {std::string(kInstallMarkerName), marker_for(identifier, version)};
}

using testlib::names_in;

}  // namespace ostrel::desktop_updater::testing
