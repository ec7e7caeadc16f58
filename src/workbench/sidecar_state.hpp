#pragma once
// The managed state of the running Workbench sidecars: Workbench id to the
// handle of its running process, under one poisonable lock. The setup hook
// registers it empty before the first command.

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "support/poison_mutex.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr const char *kSidecarStatePoisoned = "workbench sidecar state lock is poisoned";
inline constexpr const char *kSidecarStartAtExit =
    "Workbench Sidecar start abandoned: the application is exiting";

// A started sidecar process; defined where sidecars are started.
class WorkbenchProcessHandle;

struct WorkbenchSidecarState {
  support::Poisonable<std::map<std::string, std::shared_ptr<WorkbenchProcessHandle>>> sidecars;
  // Set once the exit stop-all begins and never cleared: a start that ends
  // later stops its own process instead of entering the map, so no sidecar
  // outlives the host.
  std::atomic<bool> exiting{false};
};

}  // namespace ostrel::workbench_sidecar_installer
