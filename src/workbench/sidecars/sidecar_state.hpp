#pragma once
// The managed state of the running Workbench sidecars: Workbench id to the
// handle of its running process, under one poisonable lock. The setup hook
// registers it empty before the first command.

#include <map>
#include <memory>
#include <string>

#include "support/poison_mutex.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr const char *kSidecarStatePoisoned = "workbench sidecar state lock is poisoned";

// A started sidecar process; defined where sidecars are started.
class WorkbenchProcessHandle;

struct WorkbenchSidecarState {
  support::Poisonable<std::map<std::string, std::shared_ptr<WorkbenchProcessHandle>>> sidecars;
};

}  // namespace ostrel::workbench_sidecar_installer
