#pragma once
// A started Workbench sidecar stood in by a sleeping process, for installs
// whose running half is not what is measured or checked.

#include <vector>

#include "platform/process.hpp"
#include "support/result.hpp"
#include "workbench/packages/install.hpp"

namespace ostrel::testlib {

// Starts `sleep 30` and keeps it in `children`, which kills it when dropped.
Result<workbench_sidecar_installer::StartedSidecar> start_sleeping_sidecar(
    std::vector<platform::Child> &children);

}  // namespace ostrel::testlib
