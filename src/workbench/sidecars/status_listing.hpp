#pragma once
// The status of every installed Workbench's sidecar, from the package on
// disk, the managed process, the run record and a live probe; and the stop
// at the user's request.

#include <vector>

#include "support/result.hpp"
#include "workbench/packages/registry.hpp"
#include "workbench/packages/requests.hpp"
#include "workbench/sidecars/sidecar_services.hpp"
#include "workbench/sidecars/status_records.hpp"

namespace ostrel::workbench_sidecar_installer {

WorkbenchSidecarStatus sidecar_status_from_record(const WorkbenchInstallRecord &record, std::string state,
                                                  std::optional<std::uint32_t> pid,
                                                  std::optional<std::string> base_url, bool package_ok,
                                                  bool health_ok, std::optional<std::string> error);
WorkbenchSidecarStatus stopped_sidecar_status(const WorkbenchInstallRecord &record);
WorkbenchRestartFailure workbench_sidecar_start_failure(const WorkbenchInstallRecord &record,
                                                        std::string stage, std::string error);

// The status of one install record; changes nothing but stale run records.
WorkbenchSidecarStatus installed_sidecar_status(const WorkbenchServices &services,
                                                const std::filesystem::path &root,
                                                const WorkbenchInstallRecord &record);

Result<std::vector<WorkbenchSidecarStatus>> list_workbench_sidecar_status(const WorkbenchServices &services);

// A task of blocking steps (shell::on_blocking_pool): it waits for the store
// lock. The arguments must outlive it.
shell::Task<Result<WorkbenchSidecarStatus>> stop_workbench_sidecar(
    const WorkbenchServices &services, const WorkbenchSidecarCommandRequest &input);

}  // namespace ostrel::workbench_sidecar_installer
