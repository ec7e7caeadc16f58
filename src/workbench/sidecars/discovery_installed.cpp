#include "workbench/sidecars/discovery_installed.hpp"

#include "workbench/sidecars/sidecar_processes.hpp"

namespace ostrel::workbench_sidecar_installer {

bool run_record_matches_installation(const WorkbenchRunRecord &record, const std::string &workbench_id,
                                     const std::string &version, const std::filesystem::path &package_dir,
                                     const std::string &entrypoint) {
  return record.workbench_id == workbench_id && record.version == version && record.entrypoint == entrypoint &&
         canonical_path_string(record.package_dir) == canonical_path_string(package_dir);
}

}  // namespace ostrel::workbench_sidecar_installer
