#pragma once
// Whether a run record belongs to an installed package.

#include <filesystem>
#include <string>

#include "workbench/packages/run_record.hpp"

namespace ostrel::workbench_sidecar_installer {

// Same Workbench, version and entrypoint text, and the same package
// directory once both are canonical.
bool run_record_matches_installation(const WorkbenchRunRecord &record, const std::string &workbench_id,
                                     const std::string &version, const std::filesystem::path &package_dir,
                                     const std::string &entrypoint);

}  // namespace ostrel::workbench_sidecar_installer
