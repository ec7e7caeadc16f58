#pragma once
// The running half's steps as the install pipeline takes them.

#include "workbench/packages/install.hpp"
#include "workbench/sidecars/sidecar_services.hpp"

namespace ostrel::workbench_sidecar_installer {

// Stop, connector directory, start, publish and refresh on these services;
// the target and download settings stay the install's defaults.
InstallServices install_services_for(const WorkbenchServices &services);

}  // namespace ostrel::workbench_sidecar_installer
