/*
 * Maps the install registry between its JSON file and its structs. Reading goes from file text
 * through the record readers to validate_registry, so a caller gets either a registry that passed
 * the checks or an error naming the file. Writing builds the JSON from the structs and hands it to
 * the state file writer without validating, so whoever changes a registry must call
 * validate_registry first. The field names are spelled out in both the reader and the writer and
 * have to stay in step.
 */
#include "workbench/packages/registry.hpp"

#include <sys/stat.h>

#include "server/runtime_control_store.hpp"
#include "workbench/packages/fields.hpp"
#include "workbench/packages/file_text.hpp"
#include "workbench/packages/state_files.hpp"

namespace ostrel::workbench_sidecar_installer {

namespace fs = std::filesystem;
namespace json = support::json;

fs::path registry_path(const fs::path &root) { return root / "workbenches" / "registry.json"; }

// Joins the texts as given and looks at nothing on disk. Id and version become directory names, so
// they should have passed validate_package_segment, as the items returned by read_registry have.
fs::path installed_package_dir(const fs::path &root, std::string_view workbench_id,
                               std::string_view version) {
  return root / "workbenches" / "packages" / std::string(workbench_id) / std::string(version);
}

// Fails on the first field that can't be read, so no half-filled record gets out. The values
// themselves, such as platform or sync state, are judged later by validate_registry.
Result<WorkbenchInstallRecord> read_install_record(const json::Value &v) {
  // 19 is the number of fields read below; adding or dropping a field changes both.
  json::Record r(v, "WorkbenchInstallRecord", 19);
  WorkbenchInstallRecord out;
  out.workbench_id = OSTREL_TRY(r.required<std::string>("workbenchId"));
  out.workbench_code = OSTREL_TRY(r.required<std::string>("workbenchCode"));
  out.version = OSTREL_TRY(r.required<std::string>("version"));
  out.previous_version = OSTREL_TRY(r.optional<std::string>("previousVersion"));
  out.platform = OSTREL_TRY(r.required<std::string>("platform"));
  out.arch = OSTREL_TRY(r.required<std::string>("arch"));
  out.package_sha256 = OSTREL_TRY(r.optional<std::string>("packageSha256"));
  out.package_size_bytes = OSTREL_TRY(r.optional<std::uint64_t>("packageSizeBytes"));
  out.package_dir = OSTREL_TRY(r.required<std::string>("packageDir"));
  out.manifest_path = OSTREL_TRY(r.required<std::string>("manifestPath"));
  out.managed_cli = OSTREL_TRY(r.optional<WorkbenchManagedCliRecord>("managedCli"));
  // A missing key becomes an empty vector, the counterpart of the writer leaving out an empty
  // list.
  auto skills = OSTREL_TRY(r.optional<std::vector<WorkbenchManagedSkillRecord>>("managedSkills"));
  if (skills) out.managed_skills = std::move(*skills);
  // An item without a syncState still loads, with the default state in its place.
  auto sync = OSTREL_TRY(r.optional<std::string>("syncState"));
  out.sync_state = sync ? std::move(*sync) : default_sync_state();
  out.sync_error = OSTREL_TRY(r.optional<std::string>("syncError"));
  out.name = OSTREL_TRY(r.optional<std::string>("name"));
  out.description = OSTREL_TRY(r.optional<std::string>("description"));
  out.icon_url = OSTREL_TRY(r.optional<std::string>("iconUrl"));
  out.installed_at = OSTREL_TRY(r.required<std::string>("installedAt"));
  out.updated_at = OSTREL_TRY(r.required<std::string>("updatedAt"));
  OSTREL_TRY(r.finish());
  return out;
}

Result<WorkbenchInstallRegistry> read_install_registry(const json::Value &v) {
  json::Record r(v, "WorkbenchInstallRegistry", 3);
  WorkbenchInstallRegistry out;
  out.schema_version = OSTREL_TRY(r.required<std::uint8_t>("schemaVersion"));
  // Each element goes through the Reader specialization in the header, which calls
  // read_install_record; one bad item fails the whole registry.
  out.items = OSTREL_TRY(r.required<std::vector<WorkbenchInstallRecord>>("items"));
  out.updated_at = OSTREL_TRY(r.required<std::string>("updatedAt"));
  OSTREL_TRY(r.finish());
  return out;
}

// An absent optional leaves its key out instead of writing null, and the reader turns the missing
// key back into an absent value. A new field needs a line here and in read_install_record, or it
// is lost at the next rewrite of the file.
json::Value install_record_json(const WorkbenchInstallRecord &i) {
  json::Value out = json::Value::object();
  out["workbenchId"] = i.workbench_id;
  out["workbenchCode"] = i.workbench_code;
  out["version"] = i.version;
  if (i.previous_version) out["previousVersion"] = *i.previous_version;
  out["platform"] = i.platform;
  out["arch"] = i.arch;
  if (i.package_sha256) out["packageSha256"] = *i.package_sha256;
  if (i.package_size_bytes) out["packageSizeBytes"] = *i.package_size_bytes;
  out["packageDir"] = i.package_dir;
  out["manifestPath"] = i.manifest_path;
  if (i.managed_cli) out["managedCli"] = managed_cli_json(*i.managed_cli);
  if (!i.managed_skills.empty()) {
    json::Value skills = json::Value::array();
    for (const auto &s : i.managed_skills) skills.push_back(managed_skill_json(s));
    out["managedSkills"] = std::move(skills);
  }
  // Written even when it holds the default, unlike the optional fields around it.
  out["syncState"] = i.sync_state;
  if (i.sync_error) out["syncError"] = *i.sync_error;
  if (i.name) out["name"] = *i.name;
  if (i.description) out["description"] = *i.description;
  if (i.icon_url) out["iconUrl"] = *i.icon_url;
  out["installedAt"] = i.installed_at;
  out["updatedAt"] = i.updated_at;
  return out;
}

json::Value registry_json(const WorkbenchInstallRegistry &registry) {
  json::Value out = json::Value::object();
  out["schemaVersion"] = registry.schema_version;
  json::Value items = json::Value::array();
  for (const auto &item : registry.items) items.push_back(install_record_json(item));
  out["items"] = std::move(items);
  out["updatedAt"] = registry.updated_at;
  return out;
}

// Stops at the first item that breaks a rule, so a single bad item makes the whole registry
// unusable to its readers. It doesn't look at timestamps, package paths or repeated ids.
Status validate_registry(const WorkbenchInstallRegistry &registry) {
  if (registry.schema_version != 1)
    return fail("unsupported Workbench install registry schemaVersion=" +
                std::to_string(registry.schema_version));
  for (const auto &item : registry.items) {
    // These texts become parts of paths: installed_package_dir joins id and version, and retention
    // also joins the previous version.
    OSTREL_TRY(validate_package_segment(item.workbench_id, "registry.workbenchId"));
    OSTREL_TRY(validate_package_segment(item.workbench_code, "registry.workbenchCode"));
    OSTREL_TRY(validate_package_segment(item.version, "registry.version"));
    if (item.previous_version)
      OSTREL_TRY(validate_package_segment(*item.previous_version, "registry.previousVersion"));
    OSTREL_TRY(validate_sync_state(item.sync_state));
    // All three platforms are accepted whatever the host is; the match with the host is checked on
    // the request.
    if (item.platform != "darwin" && item.platform != "linux" && item.platform != "win32")
      return fail("registry.platform contains unsupported value " + item.platform);
    if (item.arch != "arm64" && item.arch != "x64")
      return fail("registry.arch contains unsupported value " + item.arch);
  }
  return ok();
}

Result<WorkbenchInstallRegistry> read_registry(const fs::path &root) {
  auto path = registry_path(root);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // schema_version keeps its default of 1 and there are no items, so this value would pass
    // validate_registry. An install can thus add its item and write the first file without a
    // special case.
    WorkbenchInstallRegistry empty;
    empty.updated_at = runtime_control_store::current_timestamp();
    return empty;
  }
  auto text = read_file_text(path);
  if (!text) return fail("failed to read " + path.string() + ": " + text.error());
  // Parsing settles the shape and validate_registry the values. Only the errors of reading and
  // parsing get the path put in front; a validation error is returned as it is.
  auto registry = json::parse_with(*text, read_install_registry);
  if (!registry) return fail("failed to parse " + path.string() + ": " + registry.error());
  OSTREL_TRY(validate_registry(*registry));
  return std::move(registry).value();
}

// Takes the file's path, not the runtime root that read_registry takes; callers pass
// registry_path(root).
Status write_registry(const fs::path &path, const WorkbenchInstallRegistry &registry) {
  return write_state_file(path, registry_json(registry));
}

}  // namespace ostrel::workbench_sidecar_installer
