#pragma once
// The installed copy of a version that is being reinstalled, kept aside in
// staging until the new copy has been recorded. A failed install puts it
// back; so does the next install or sidecar start after a crash.
//
// Its name, staging/replaced+<workbenchId>+<version>+<nanos>, says where it
// belongs ("+" never appears in a package segment). The stale-staging clean-up
// leaves such names alone. Every operation runs under the runtime store lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr std::string_view kSetAsidePrefix = "replaced+";

bool is_set_aside_name(std::string_view name);

// Moves packages/<id>/<version> aside when it exists: the copy's path, or
// none when nothing was installed there.
Result<std::optional<std::filesystem::path>> set_aside_installed(const std::filesystem::path &root,
                                                                std::string_view workbench_id,
                                                                std::string_view version);

// Puts every set-aside copy back, oldest first, replacing whatever an
// unfinished install left in its place. Problems are warnings; a copy that
// cannot go back stays for the next try.
void restore_set_aside_packages(const std::filesystem::path &root);

// Holds a set-aside copy for one install: commit() once the new copy is
// recorded discards it; otherwise it goes back when the guard goes.
class SetAsidePackage {
 public:
  SetAsidePackage(std::filesystem::path root, std::string workbench_id, std::string version,
                  std::optional<std::filesystem::path> copy);
  ~SetAsidePackage();
  SetAsidePackage(const SetAsidePackage &) = delete;
  SetAsidePackage &operator=(const SetAsidePackage &) = delete;
  void commit();

 private:
  std::filesystem::path root_;
  std::string workbench_id_;
  std::string version_;
  std::optional<std::filesystem::path> copy_;
};

}  // namespace ostrel::workbench_sidecar_installer
