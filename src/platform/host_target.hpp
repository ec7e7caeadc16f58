#pragma once
// Every platform constant the host reports, in one place. The host reports
// the platform it really runs on; code that depends on the target takes a
// HostTarget so tests can exercise other targets' rows too.

#include <string_view>

namespace ostrel::platform {

struct HostTarget {
  std::string_view update_os;       // the update endpoint table's os and arch
  std::string_view update_arch;
  std::string_view workbench_platform;
  std::string_view workbench_arch;
  std::string_view startup_platform;  // start-up record's `platform`
  std::string_view target_triple;     // connector target triple
};

inline constexpr HostTarget kMacosArm64{"macos", "aarch64", "darwin",
                                        "arm64",  "macos",   "aarch64-apple-darwin"};
inline constexpr HostTarget kLinuxX64{"linux", "x86_64", "linux",
                                      "x64",   "linux",  "x86_64-unknown-linux-gnu"};

// The target this build runs on.
const HostTarget &host_target();

}  // namespace ostrel::platform
