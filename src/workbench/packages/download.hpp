#pragma once
// Fetching a package archive into memory: no automatic redirects (each hop
// is checked by the URL policy), a declared Content-Length equal to the
// request's size, a 512 MiB cap, bytes counted as they arrive.

#include <cstdint>
#include <string>
#include <vector>

#include "support/result.hpp"
#include "support/url.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr int kMaxPackageRedirects = 5;

// Client settings beyond the fixed ones; the product leaves them empty (the
// system's trust store and DNS), tests point them at a local peer.
struct DownloadSettings {
  std::string ca_file;
  std::vector<std::string> resolve;
};

Status validate_package_size(std::uint64_t actual, std::uint64_t expected);

// The package bytes, exactly `expected_size` of them.
Result<std::string> download_package(const support::Url &url, std::uint64_t expected_size,
                                     const DownloadSettings &settings = {});

// "404 Not Found": the status as HTTP libraries print it.
std::string status_line_text(long status);

}  // namespace ostrel::workbench_sidecar_installer
