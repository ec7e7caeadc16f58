/*
 * Converts the records of a published shim and of published Skills between JSON and their structs.
 * Readers and writers use the same key names, so a written record can be read back; a renamed key
 * must change on both sides.
 */
#include "workbench/packages/managed_records.hpp"

namespace ostrel::workbench_sidecar_installer {

namespace json = support::json;

Result<WorkbenchManagedCliRecord> read_managed_cli_record(const json::Value &v) {
  // The 5 matches the number of fields read below, so a new field changes both.
  json::Record r(v, "WorkbenchManagedCliRecord", 5);
  WorkbenchManagedCliRecord out;
  out.shim_name = OSTREL_TRY(r.required<std::string>("shimName"));
  out.source = OSTREL_TRY(r.required<std::string>("source"));
  out.target_path = OSTREL_TRY(r.required<std::string>("targetPath"));
  // Taken as plain text: this reader does not check the value against a list of known states.
  out.status = OSTREL_TRY(r.required<std::string>("status"));
  out.updated_at = OSTREL_TRY(r.required<std::string>("updatedAt"));
  OSTREL_TRY(r.finish());
  return out;
}

Result<WorkbenchManagedSkillRecord> read_managed_skill_record(const json::Value &v) {
  json::Record r(v, "WorkbenchManagedSkillRecord", 6);
  WorkbenchManagedSkillRecord out;
  out.target_name = OSTREL_TRY(r.required<std::string>("targetName"));
  out.source_dir = OSTREL_TRY(r.required<std::string>("sourceDir"));
  out.target_dir = OSTREL_TRY(r.required<std::string>("targetDir"));
  // Required here, although the hash in a package manifest's skill entry is optional.
  out.content_sha256 = OSTREL_TRY(r.required<std::string>("contentSha256"));
  out.status = OSTREL_TRY(r.required<std::string>("status"));
  out.updated_at = OSTREL_TRY(r.required<std::string>("updatedAt"));
  OSTREL_TRY(r.finish());
  return out;
}

json::Value managed_cli_json(const WorkbenchManagedCliRecord &c) {
  json::Value out = json::Value::object();
  out["shimName"] = c.shim_name;
  out["source"] = c.source;
  out["targetPath"] = c.target_path;
  out["status"] = c.status;
  out["updatedAt"] = c.updated_at;
  return out;
}

// All six keys are written even when a string is empty, because the reader requires each of them.
json::Value managed_skill_json(const WorkbenchManagedSkillRecord &s) {
  json::Value out = json::Value::object();
  out["targetName"] = s.target_name;
  out["sourceDir"] = s.source_dir;
  out["targetDir"] = s.target_dir;
  out["contentSha256"] = s.content_sha256;
  out["status"] = s.status;
  out["updatedAt"] = s.updated_at;
  return out;
}

}  // namespace ostrel::workbench_sidecar_installer
