#pragma once
// Fetching a package archive: no automatic redirects (each hop is checked by
// the URL policy), a declared Content-Length equal to the request's size, a
// 512 MiB cap, bytes counted as they arrive. The body streams into an unnamed
// file in the staging area and is hashed on the way, so memory stays flat
// whatever the package's size; a crash leaves no file behind.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/result.hpp"
#include "support/unique_fd.hpp"
#include "support/url/url.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr int kMaxPackageRedirects = 5;

// Client settings beyond the fixed ones; the product leaves them empty (the
// system's trust store and DNS), tests point them at a local peer.
struct DownloadSettings {
  std::string ca_file;
  std::vector<std::string> resolve;
};

Status validate_package_size(std::uint64_t actual, std::uint64_t expected);

// A downloaded package: its bytes in an unnamed file, and their digest.
struct DownloadedPackage {
  support::UniqueFd file;  // read and write, unlinked
  std::uint64_t size = 0;
  std::string sha256;      // lower-case hexadecimal
};

// Exactly `expected_size` bytes, spooled to a file in `spool_dir` (which exists).
Result<DownloadedPackage> download_package(const support::Url &url, std::uint64_t expected_size,
                                           const std::filesystem::path &spool_dir,
                                           const DownloadSettings &settings = {});

// An unnamed file in `dir` for the package body, readable and writable by its
// owner alone.
Result<support::UniqueFd> open_spool_file(const std::filesystem::path &dir);

// "404 Not Found": the status as HTTP libraries print it.
std::string status_line_text(long status);

}  // namespace ostrel::workbench_sidecar_installer
