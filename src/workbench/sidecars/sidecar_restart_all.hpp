#pragma once
// Restarting every installed Workbench for the signed-in account with a
// fresh access token from the local server as the sidecars' user token. A
// task of blocking steps (shell::on_blocking_pool); the arguments must
// outlive it.

#include "support/result.hpp"
#include "workbench/packages/requests.hpp"
#include "workbench/sidecars/sidecar_services.hpp"
#include "workbench/sidecars/status_records.hpp"

namespace ostrel::workbench_sidecar_installer {

shell::Task<Result<WorkbenchRestartInstalledResult>> restart_installed_workbench_sidecars(
    const WorkbenchServices &services, const WorkbenchSidecarAuthContext &auth);

}  // namespace ostrel::workbench_sidecar_installer
