#pragma once
// Starting a sidecar: a loopback port, the environment, its own process
// group, its run record as soon as it is spawned, then health and version
// probes until the manifest's time-out. Only a healthy sidecar enters the
// state; every failure after the spawn stops it and removes its record.

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/result.hpp"
#include "workbench/packages/install.hpp"
#include "workbench/packages/manifest.hpp"
#include "workbench/packages/request_checks.hpp"
#include "workbench/sidecars/sidecar_services.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr std::chrono::milliseconds kHealthPollInterval{150};

// A task of blocking steps (shell::on_blocking_pool) that waits for the
// memory lookup; both arguments must outlive it.
shell::Task<Result<StartedSidecar>> start_workbench_sidecar(const WorkbenchServices &services,
                                                            const SidecarLaunch &request);

// Both probes of a running sidecar, with a fresh 2 s client.
Result<bool> check_sidecar_health(const std::string &base_url, const WorkbenchPackageManifest &manifest);

}  // namespace ostrel::workbench_sidecar_installer
