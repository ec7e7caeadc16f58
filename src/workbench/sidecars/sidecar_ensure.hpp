#pragma once
// Keeping an installed Workbench running: ensure (reuse a healthy sidecar
// of the same version and auth context, else start one), repair (the
// registry's version) and restart (stop first). All of them end in
// ensure_installed, which reports "starting" then "running" or "error".
// Each is a task of blocking steps (shell::on_blocking_pool); the arguments
// must outlive it.

#include <string>

#include "shell/task.hpp"
#include "support/result.hpp"
#include "workbench/packages/install.hpp"
#include "workbench/packages/registry.hpp"
#include "workbench/packages/request_checks.hpp"
#include "workbench/packages/requests.hpp"
#include "workbench/sidecars/sidecar_services.hpp"
#include "workbench/sidecars/status_records.hpp"

namespace ostrel::workbench_sidecar_installer {

shell::Task<Result<WorkbenchSidecarResult>> ensure_installed(
    const WorkbenchServices &services, const WorkbenchSidecarEnsureRequest &request,
    const ValidatedSidecarAuthContext &context);

shell::Task<Result<WorkbenchSidecarResult>> restart_installed(
    const WorkbenchServices &services, const WorkbenchInstallRecord &record,
    const ValidatedSidecarAuthContext &context);

// Bodies of the commands.
shell::Task<Result<WorkbenchSidecarResult>> ensure_workbench_sidecar(
    const WorkbenchServices &services, const WorkbenchSidecarEnsureRequest &input,
    const WorkbenchSidecarAuthContext &auth);
shell::Task<Result<WorkbenchSidecarResult>> repair_workbench_sidecar(
    const WorkbenchServices &services, const WorkbenchSidecarCommandRequest &input,
    const WorkbenchSidecarAuthContext &auth);
shell::Task<Result<WorkbenchSidecarResult>> restart_workbench_sidecar(
    const WorkbenchServices &services, const WorkbenchSidecarCommandRequest &input,
    const WorkbenchSidecarAuthContext &auth);

// The install record of an id, looked up under the store lock.
shell::Task<Result<WorkbenchInstallRecord>> installed_record(const WorkbenchServices &services,
                                                             std::string workbench_id);

}  // namespace ostrel::workbench_sidecar_installer
