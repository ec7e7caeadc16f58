#pragma once
// The installed copy of a version that is being reinstalled, kept aside in
// staging until the new copy has been recorded. A failed install puts it
// back; so does the next install or sidecar start after a crash, unless the
// crashed install had been recorded in the registry: then the recorded copy
// stays and the one aside is discarded. A copy is never retired while a
// sidecar runs from it: the caller's stop comes first.
//
// Its name, staging/replaced+<workbenchId>+<version>+<nanos>, says where it
// belongs ("+" never appears in a package segment). Beside it, written
// before it is moved aside, <name>.install names the package that replaces
// it (its SHA-256 and size), so recovery can tell whether that install was
// recorded. The stale-staging clean-up leaves such names alone. Every
// operation runs under the runtime store lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr std::string_view kSetAsidePrefix = "replaced+";

bool is_set_aside_name(std::string_view name);

// Stops whatever runs from one copy of a Workbench's package (its sidecar
// and all that sidecar started) before the copy is retired.
using StopCopyProcesses = std::function<Status(const std::filesystem::path &root, std::string_view workbench_id,
                                               const std::filesystem::path &copy)>;

// The package an install puts in place of the copy it sets aside.
struct Replacement {
  std::string package_sha256;
  std::uint64_t package_size_bytes = 0;
};

// Moves packages/<id>/<version> aside when it exists: the copy's path, or
// none when nothing was installed there. With a replacement, its intent
// file is written first.
Result<std::optional<std::filesystem::path>> set_aside_installed(
    const std::filesystem::path &root, std::string_view workbench_id, std::string_view version,
    const std::optional<Replacement> &replacement = std::nullopt);

// Settles every set-aside copy, oldest first: one whose replacement the
// registry records is discarded, any other goes back, replacing whatever an
// unfinished install left in its place (after `stop` has stopped what runs
// from that). Problems are warnings; a copy that cannot be settled stays for
// the next try.
void restore_set_aside_packages(const std::filesystem::path &root, const StopCopyProcesses &stop = {});

// Holds a set-aside copy for one install: commit() once the new copy is
// recorded discards it; otherwise it goes back when the guard goes.
class SetAsidePackage {
 public:
  SetAsidePackage(std::filesystem::path root, std::string workbench_id, std::string version,
                  std::optional<std::filesystem::path> copy, StopCopyProcesses stop = {});
  ~SetAsidePackage();
  SetAsidePackage(const SetAsidePackage &) = delete;
  SetAsidePackage &operator=(const SetAsidePackage &) = delete;
  void commit();

 private:
  std::filesystem::path root_;
  std::string workbench_id_;
  std::string version_;
  std::optional<std::filesystem::path> copy_;
  StopCopyProcesses stop_;
};

}  // namespace ostrel::workbench_sidecar_installer
