#include "workbench/sidecars/sidecar_install_services.hpp"

#include "workbench/sidecars/shims_skills.hpp"
#include "workbench/sidecars/sidecar_recorded_stop.hpp"
#include "workbench/sidecars/sidecar_start.hpp"
#include "workbench/sidecars/sidecar_supervision.hpp"
#include "workbench/sidecars/skills_refresh.hpp"

namespace ostrel::workbench_sidecar_installer {

InstallServices install_services_for(const WorkbenchServices &services) {
  InstallServices install = default_install_services();
  install.stop_managed = [services](const std::filesystem::path &root, const std::string &workbench_id,
                                    const std::string &reason) {
    return stop_managed_workbench(*services.state, root, workbench_id, reason);
  };
  install.stop_copy_processes = stop_copy_processes;
  install.resolve_connector_resource_dir = [services](const std::filesystem::path &root) {
    return services.connector_resource_dir(runtime_control_store::at_root(root));
  };
  install.start_sidecar = [services](const SidecarLaunch &launch) {
    return start_workbench_sidecar(services, launch);
  };
  install.publish_assets = publish_managed_assets;
  install.refresh_skill_catalog = refresh_runtime_skill_catalog;
  return install;
}

}  // namespace ostrel::workbench_sidecar_installer
