#include "workbench/packages/state_files.hpp"

#include "support/fs/atomic_file.hpp"
#include "support/fs/private_files.hpp"

namespace ostrel::workbench_sidecar_installer {

namespace fs = std::filesystem;

Status write_state_file(const fs::path &target, const support::json::Value &value) {
  auto parent = target.parent_path();
  if (parent.empty()) return fail("path " + target.string() + " has no parent directory");
  // State files live in private folders; the folder may be a link the user made.
  if (auto made = support::ensure_private_dir(parent, support::FinalLink::follow); !made)
    return fail("failed to create Workbench state directory " + parent.string() + ": " +
                made.error());
  support::AtomicWriteOptions options;
  options.mode = 0600;
  options.fallback_name = "workbench-state";
  options.permissions_error = "failed to set permissions on Workbench state file ";
  return support::write_json_atomic(target, value, options);
}

Status write_json_atomic(const fs::path &target, const support::json::Value &value) {
  return write_state_file(target, support::json::sort_keys(value));
}

}  // namespace ostrel::workbench_sidecar_installer
