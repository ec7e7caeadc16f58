#pragma once
// Operations on WorkbenchSidecarState. Each holds the state's lock only to
// look up, take out or put back a handle; every stop runs after unlocking.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/result.hpp"
#include "workbench/sidecar_state.hpp"

namespace ostrel::workbench_sidecar_installer {

struct ManagedProcessInspection {
  std::string base_url;
  std::string version;
  std::uint32_t pid = 0;
  bool running = false;
};

struct KeptSidecar {
  std::string base_url;
  std::uint32_t pid = 0;
};

// Stops the Workbench's managed child (a failed stop puts it back), then the
// process of its run record.
Status stop_managed_workbench(WorkbenchSidecarState &state, const std::filesystem::path &root,
                              const std::string &workbench_id, const std::string &reason);

Result<std::optional<ManagedProcessInspection>> inspect_managed_process(
    WorkbenchSidecarState &state, const std::string &workbench_id);

// Keeps a running handle of the same version, account and token digest;
// otherwise stops it, deletes the run record and gives none.
Result<std::optional<KeptSidecar>> ensure_managed_matches(
    WorkbenchSidecarState &state, const std::filesystem::path &root,
    const std::string &workbench_id, const std::string &version, const std::string &account_id,
    const std::string &user_token_sha256);

// Drains the state and stops every sidecar, then every recorded process.
// Every stop is tried even when an earlier one fails; the errors are joined
// with "; ". Without a root only the managed children are stopped.
Status stop_all_workbench_sidecars(WorkbenchSidecarState &state,
                                   const std::optional<std::filesystem::path> &root);
// The same with the runtime home from the environment.
Status stop_all_workbench_sidecars(WorkbenchSidecarState &state);
// The stop-all of the application's exit: marks the state as exiting first,
// so starts still under way never register their sidecars.
Status stop_all_workbench_sidecars_on_exit(WorkbenchSidecarState &state,
                                           const std::optional<std::filesystem::path> &root);
Status stop_all_workbench_sidecars_on_exit(WorkbenchSidecarState &state);

// Puts a started sidecar into the state; a handle it replaces is stopped
// after the lock is released. Refused once the exit stop-all has begun.
Status insert_managed_sidecar(WorkbenchSidecarState &state, const std::string &workbench_id,
                              std::shared_ptr<WorkbenchProcessHandle> handle);

}  // namespace ostrel::workbench_sidecar_installer
