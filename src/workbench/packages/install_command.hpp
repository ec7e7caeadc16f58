#pragma once
// The body of install_workbench_sidecar: auth check, "starting", the
// pipeline, then "running" or "error" on the status event.

#include <functional>

#include "support/json/json.hpp"
#include "support/result.hpp"
#include "workbench/packages/install.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr const char *kStatusEvent = "workbench-sidecar-status-changed";

// Sends one status payload; a failed send is the sender's to ignore.
using StatusEmitter = std::function<void(const support::json::Value &status)>;

// The WorkbenchSidecarStatus object of a failed step.
support::json::Value error_sidecar_status(const std::string &workbench_id, const std::string &workbench_code,
                                          const std::string &version, const std::string &error);

// A task of blocking steps (shell::on_blocking_pool); the arguments must
// outlive it.
shell::Task<Result<support::json::Value>> run_install_command(
    const WorkbenchSidecarInstallRequest &request, const WorkbenchSidecarAuthContext &auth,
    const InstallServices &services, const StatusEmitter &emit);

}  // namespace ostrel::workbench_sidecar_installer
