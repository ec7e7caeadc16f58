#pragma once
// The install registry, workbenches/registry.json under the runtime home: which
// Workbench versions are installed, from which package, with which published
// shim and Skills, and their sync state. Every change is made under the
// runtime store lock; readers need none because writes replace the file whole.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.hpp"
#include "support/result.hpp"
#include "workbench/packages/managed_records.hpp"

namespace ostrel::workbench_sidecar_installer {

struct WorkbenchInstallRecord {
  std::string workbench_id;
  std::string workbench_code;
  std::string version;
  std::optional<std::string> previous_version;
  std::string platform;
  std::string arch;
  std::optional<std::string> package_sha256;
  std::optional<std::uint64_t> package_size_bytes;
  std::string package_dir;
  std::string manifest_path;
  std::optional<WorkbenchManagedCliRecord> managed_cli;
  std::vector<WorkbenchManagedSkillRecord> managed_skills;
  std::string sync_state = "unknown";
  std::optional<std::string> sync_error;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> icon_url;
  std::string installed_at;
  std::string updated_at;
  bool operator==(const WorkbenchInstallRecord &) const = default;
};

struct WorkbenchInstallRegistry {
  std::uint8_t schema_version = 1;
  std::vector<WorkbenchInstallRecord> items;
  std::string updated_at;
  bool operator==(const WorkbenchInstallRegistry &) const = default;
};

std::filesystem::path registry_path(const std::filesystem::path &root);
std::filesystem::path installed_package_dir(const std::filesystem::path &root,
                                            std::string_view workbench_id, std::string_view version);

Result<WorkbenchInstallRecord> read_install_record(const support::json::Value &value);
Result<WorkbenchInstallRegistry> read_install_registry(const support::json::Value &value);
// Keys in the file's order; absent optionals and an empty managedSkills left out.
support::json::Value install_record_json(const WorkbenchInstallRecord &record);
support::json::Value registry_json(const WorkbenchInstallRegistry &registry);

Status validate_registry(const WorkbenchInstallRegistry &registry);
// A missing file is an empty registry (nothing is written).
Result<WorkbenchInstallRegistry> read_registry(const std::filesystem::path &root);
Status write_registry(const std::filesystem::path &path, const WorkbenchInstallRegistry &registry);

}  // namespace ostrel::workbench_sidecar_installer

namespace ostrel::support::json {
template <>
struct Reader<workbench_sidecar_installer::WorkbenchInstallRecord> {
  static Result<workbench_sidecar_installer::WorkbenchInstallRecord> read(const Value &v) {
    return workbench_sidecar_installer::read_install_record(v);
  }
};
}  // namespace ostrel::support::json
