/*
 * Lists installed Workbenches and records their sync state, taking the registry as the source and
 * a scan of the package directories as the fallback. Listing and lookup go through the same
 * fallback, so they agree on which records exist. Marking a sync state repeats that choice under
 * the store lock and writes the whole registry back. The two functions at the end bind this work
 * to the environment's runtime home and the current host.
 */
#include "workbench/packages/installed.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "server/runtime_control_store.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"
#include "workbench/packages/fields.hpp"
#include "workbench/packages/manifest.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using Clock = fs::file_time_type::clock;

constexpr const char *kLogTarget = "app_lib::workbench_sidecar_installer";

// is_directory follows links, so a link to a directory needs the second test to be refused. An
// entry whose type cannot be read counts as no directory.
bool real_directory(const fs::directory_entry &entry) {
  std::error_code ec;
  return entry.is_directory(ec) && !entry.is_symlink(ec);
}

// Only the bytes A to Z change, so UTF-8 sequences pass through intact whatever the locale.
std::string lower_ascii(std::string text) {
  for (auto &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

Result<runtime_control_store::RuntimeControlStore> prepared_store() {
  auto store = OSTREL_TRY(runtime_control_store::RuntimeControlStore::from_env());
  OSTREL_TRY(store.ensure_layout());
  return store;
}

}  // namespace

Result<std::vector<WorkbenchInstallRecord>> discover_installed_packages(
    const fs::path &root, const platform::HostTarget &target) {
  auto packages = root / "workbenches" / "packages";
  std::error_code ec;
  // A missing packages directory means nothing is installed yet, which is an empty list and not an
  // error.
  if (!fs::is_directory(packages, ec)) return std::vector<WorkbenchInstallRecord>();
  fs::directory_iterator workbenches(packages, ec);
  if (ec)
    return fail("failed to read Workbench packages dir " + packages.string() + ": " + ec.message());

  std::map<std::string, std::pair<WorkbenchInstallRecord, fs::file_time_type>> found;
  for (const auto &wb_entry : workbenches) {
    auto id = support::utf8_path_text(wb_entry.path().filename());
    // Names that are not UTF-8 or not valid segments are passed over silently. `id` must be tested
    // before it is dereferenced.
    if (!real_directory(wb_entry) || !id || !validate_package_segment(*id, "package.workbenchId").ok())
      continue;
    std::error_code list_ec;
    fs::directory_iterator versions(wb_entry.path(), list_ec);
    // One unreadable Workbench directory is skipped, while an unreadable packages directory above
    // fails the whole scan.
    if (list_ec) continue;
    for (const auto &v_entry : versions) {
      auto version = support::utf8_path_text(v_entry.path().filename());
      if (!real_directory(v_entry) || !version ||
          !validate_package_segment(*version, "package.version").ok())
        continue;
      // The manifest is validated as well as parsed here, so a version with a bad manifest is
      // logged and cannot displace a good one.
      auto manifest = read_manifest_file(v_entry.path());
      if (!manifest) {
        log::warn(kLogTarget, "skipping discovered Workbench package {}: {}", v_entry.path().string(),
                  manifest.error());
        continue;
      }
      std::error_code time_ec;
      auto modified = fs::last_write_time(v_entry.path(), time_ec);
      // An unknown time counts as the Unix epoch, so this version loses to one modified later but
      // is still reported when it is the only one.
      if (time_ec) modified = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point());

      WorkbenchInstallRecord record;
      record.workbench_id = *id;
      // The lower-case copy serves only the search. With id "notes" and entrypoint
      // "bin/Avatar-server" the code becomes "avatar"; without a match it is the id in its
      // original case.
      auto haystack = lower_ascii(*id + " " + manifest->entrypoint + " " + manifest->health_path + " " +
                                  manifest->version_path);
      record.workbench_code = haystack.find("avatar") != std::string::npos ? "avatar" : *id;
      record.version = *version;
      record.platform = std::string(target.workbench_platform);
      record.arch = std::string(target.workbench_arch);
      record.package_dir = v_entry.path().string();
      record.manifest_path = (v_entry.path() / kManifestFileName).string();
      record.sync_state = default_sync_state();
      // These are the time of the scan, not of the installation, so they change from scan to scan
      // until a registry is written.
      record.installed_at = record.updated_at = runtime_control_store::current_timestamp();

      auto it = found.find(*id);
      // Modification time decides, not the version number: 1.2 modified at 12:00 replaces 1.3
      // modified at 10:00. On equal times the version met first stays, and directory iteration has
      // no fixed order.
      if (it == found.end()) found.emplace(*id, std::make_pair(std::move(record), modified));
      else if (modified > it->second.second) it->second = {std::move(record), modified};
    }
  }
  std::vector<WorkbenchInstallRecord> out;
  for (auto &[id, pair] : found) out.push_back(std::move(pair.first));  // map order: bytes
  return out;
}

Result<std::vector<WorkbenchInstallRecord>> startup_install_records(
    const fs::path &root, const platform::HostTarget &target) {
  auto registry = OSTREL_TRY(read_registry(root));
  // The two sources are not merged: with even one registry item, packages that exist only on disk
  // are not reported.
  if (!registry.items.empty()) return std::move(registry.items);
  return discover_installed_packages(root, target);
}

Result<std::optional<WorkbenchInstallRecord>> find_install_record(
    const fs::path &root, std::string_view workbench_id, const platform::HostTarget &target) {
  auto records = OSTREL_TRY(startup_install_records(root, target));
  for (auto &record : records)
    if (record.workbench_id == workbench_id) return std::optional<WorkbenchInstallRecord>(std::move(record));
  // Not installed is a success with an empty optional; a failure means that the records could not
  // be read.
  return std::optional<WorkbenchInstallRecord>();
}

// Checks the disk at the time of the call. stat follows links, and any failure of it, such as a
// missing path, makes the package unusable.
bool package_usable(const WorkbenchInstallRecord &record) {
  struct stat dir {}, file {};
  return ::stat(record.package_dir.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode) &&
         ::stat(record.manifest_path.c_str(), &file) == 0 && S_ISREG(file.st_mode);
}

json::Value installed_view(const WorkbenchInstallRecord &r) {
  json::Value out = json::Value::object();
  out["workbenchId"] = r.workbench_id;
  out["workbenchCode"] = r.workbench_code;
  out["installedVersion"] = r.version;
  out["platform"] = r.platform;
  out["arch"] = r.arch;
  // This state is worked out for each view and not taken from the record, so deleting a package
  // directory shows up as "broken" on the next listing.
  out["installState"] = package_usable(r) ? "installed" : "broken";
  out["syncState"] = r.sync_state;
  if (r.sync_error) out["syncError"] = *r.sync_error;
  if (r.name) out["name"] = *r.name;
  if (r.description) out["description"] = *r.description;
  if (r.icon_url) out["iconUrl"] = *r.icon_url;
  if (r.package_sha256) out["packageSha256"] = *r.package_sha256;
  if (r.package_size_bytes) out["packageSizeBytes"] = *r.package_size_bytes;
  out["packageDir"] = r.package_dir;
  out["manifestPath"] = r.manifest_path;
  if (r.managed_cli) out["managedCli"] = managed_cli_json(*r.managed_cli);
  if (!r.managed_skills.empty()) {
    json::Value skills = json::Value::array();
    for (const auto &s : r.managed_skills) skills.push_back(managed_skill_json(s));
    out["managedSkills"] = std::move(skills);
  }
  out["installedAt"] = r.installed_at;
  out["updatedAt"] = r.updated_at;
  return out;
}

Result<json::Value> list_installed(const fs::path &root, const platform::HostTarget &target) {
  auto records = OSTREL_TRY(startup_install_records(root, target));
  json::Value items = json::Value::array();
  for (const auto &record : records) items.push_back(installed_view(record));
  json::Value out = json::Value::object();
  out["items"] = std::move(items);
  out["total"] = records.size();
  return out;
}

Result<json::Value> mark_sync_state(const fs::path &root, const WorkbenchSyncStateRequest &request,
                                    const platform::HostTarget &target) {
  OSTREL_TRY(validate_package_segment(request.workbench_id, "workbenchId"));
  auto state = OSTREL_TRY(validate_sync_state(request.sync_state));
  std::optional<std::string> sync_error;
  // Error text is kept only for "failed", and blank text counts as none. For other states the
  // empty optional assigned below clears an error left by an earlier report.
  if (state == "failed" && request.sync_error) {
    auto trimmed = trim_text(*request.sync_error);
    if (!trimmed.empty()) sync_error = std::move(trimmed);
  }
  auto store = runtime_control_store::at_root(root);
  OSTREL_TRY(store.ensure_layout());
  // Taken before the registry is read, because read, change and write must be one step; otherwise
  // two reports could each write back a copy without the other's change.
  auto lock = OSTREL_TRY(store.lock_with_timeout(runtime_control_store::kLockTimeout));

  auto registry = OSTREL_TRY(read_registry(root));
  // When the registry is empty, the write below saves all discovered packages, not just the one
  // being marked.
  if (registry.items.empty()) registry.items = OSTREL_TRY(discover_installed_packages(root, target));
  auto now = runtime_control_store::current_timestamp();
  auto item = std::find_if(registry.items.begin(), registry.items.end(),
                           [&](const auto &i) { return i.workbench_id == request.workbench_id; });
  // Returns before the write, so an unknown id leaves the registry file as it was.
  if (item == registry.items.end()) return fail("Workbench " + request.workbench_id + " is not installed");
  item->sync_state = state;
  item->sync_error = sync_error;
  item->updated_at = now;
  registry.schema_version = 1;
  registry.updated_at = now;
  OSTREL_TRY(validate_registry(registry));
  OSTREL_TRY(write_registry(registry_path(root), registry));
  // `item` points into registry.items, so nothing may add or remove items between the search and
  // this line.
  return installed_view(*item);
}

Result<json::Value> list_installed_workbenches() {
  auto store = OSTREL_TRY(prepared_store());
  return list_installed(store.root(), platform::host_target());
}

Result<json::Value> mark_workbench_sync_state(const WorkbenchSyncStateRequest &request) {
  // The checks that need no runtime home come first, as the request order says.
  OSTREL_TRY(validate_package_segment(request.workbench_id, "workbenchId"));
  OSTREL_TRY(validate_sync_state(request.sync_state));
  // Unlike the listing above, this does not prepare the layout, since mark_sync_state does that
  // itself.
  auto store = OSTREL_TRY(runtime_control_store::RuntimeControlStore::from_env());
  return mark_sync_state(store.root(), request, platform::host_target());
}

}  // namespace ostrel::workbench_sidecar_installer
