#pragma once
// What publishing a package's shim and Skills produced: kept in the install
// registry and shown in the command results.

#include <optional>
#include <string>

#include "support/json/json.hpp"
#include "support/result.hpp"

namespace ostrel::workbench_sidecar_installer {

struct WorkbenchManagedCliRecord {
  std::string shim_name;
  std::string source;
  std::string target_path;
  std::string status;  // "published"
  std::string updated_at;
  bool operator==(const WorkbenchManagedCliRecord &) const = default;
};

struct WorkbenchManagedSkillRecord {
  std::string target_name;
  std::string source_dir;
  std::string target_dir;
  std::string content_sha256;
  std::string status;  // "published"
  std::string updated_at;
  bool operator==(const WorkbenchManagedSkillRecord &) const = default;
};

Result<WorkbenchManagedCliRecord> read_managed_cli_record(const support::json::Value &value);
Result<WorkbenchManagedSkillRecord> read_managed_skill_record(const support::json::Value &value);
// Keys in the order of the tables above.
support::json::Value managed_cli_json(const WorkbenchManagedCliRecord &record);
support::json::Value managed_skill_json(const WorkbenchManagedSkillRecord &record);

}  // namespace ostrel::workbench_sidecar_installer

namespace ostrel::support::json {
template <>
struct Reader<workbench_sidecar_installer::WorkbenchManagedCliRecord> {
  static Result<workbench_sidecar_installer::WorkbenchManagedCliRecord> read(const Value &v) {
    return workbench_sidecar_installer::read_managed_cli_record(v);
  }
};
template <>
struct Reader<workbench_sidecar_installer::WorkbenchManagedSkillRecord> {
  static Result<workbench_sidecar_installer::WorkbenchManagedSkillRecord> read(const Value &v) {
    return workbench_sidecar_installer::read_managed_skill_record(v);
  }
};
}  // namespace ostrel::support::json
