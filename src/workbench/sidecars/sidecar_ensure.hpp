#pragma once
// Keeping an installed Workbench running: ensure (reuse a healthy sidecar
// of the same version and auth context, else start one), repair (the
// registry's version) and restart (stop first). All of them end in
// ensure_installed, which reports "starting" then "running" or "error".

#include <string>

#include "support/result.hpp"
#include "workbench/packages/registry.hpp"
#include "workbench/packages/request_checks.hpp"
#include "workbench/packages/requests.hpp"
#include "workbench/sidecars/sidecar_services.hpp"
#include "workbench/packages/install.hpp"
#include "workbench/sidecars/status_records.hpp"

namespace ostrel::workbench_sidecar_installer {

Result<WorkbenchSidecarResult> ensure_installed(const WorkbenchServices &services,
                                                const WorkbenchSidecarEnsureRequest &request,
                                                const ValidatedSidecarAuthContext &context);

Result<WorkbenchSidecarResult> restart_installed(const WorkbenchServices &services,
                                                 const WorkbenchInstallRecord &record,
                                                 const ValidatedSidecarAuthContext &context);

// Bodies of the commands.
Result<WorkbenchSidecarResult> ensure_workbench_sidecar(const WorkbenchServices &services,
                                                        const WorkbenchSidecarEnsureRequest &input,
                                                        const WorkbenchSidecarAuthContext &auth);
Result<WorkbenchSidecarResult> repair_workbench_sidecar(const WorkbenchServices &services,
                                                        const WorkbenchSidecarCommandRequest &input,
                                                        const WorkbenchSidecarAuthContext &auth);
Result<WorkbenchSidecarResult> restart_workbench_sidecar(const WorkbenchServices &services,
                                                         const WorkbenchSidecarCommandRequest &input,
                                                         const WorkbenchSidecarAuthContext &auth);

// The install record of an id, looked up under the store lock.
Result<WorkbenchInstallRecord> installed_record(const WorkbenchServices &services,
                                                const std::string &workbench_id);

}  // namespace ostrel::workbench_sidecar_installer
