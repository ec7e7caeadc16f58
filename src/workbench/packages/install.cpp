/*
 * Installs a Workbench package from request to running sidecar and turns the result into JSON.
 * install_package downloads and verifies first, then takes the store's lock, stops the managed
 * sidecar, unpacks into staging, moves the tree into place, starts the sidecar, publishes its
 * assets and records the success. Each step returns early on failure, and scope objects undo the
 * file changes: StagingCleanup, the copy set aside and the guard on the new package. The last two
 * are committed only once the record is written. Starting, stopping and publishing come in through
 * InstallServices, and an absent one is an error when its turn comes.
 */
#include "workbench/packages/install.hpp"

#include "server/runtime_control_store.hpp"
#include "support/log.hpp"
#include "workbench/packages/package_url.hpp"
#include "workbench/packages/persist.hpp"
#include "workbench/packages/retention.hpp"
#include "workbench/packages/set_aside.hpp"
#include "workbench/packages/staging.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

namespace fs = std::filesystem;
namespace json = support::json;

// Names the absent step in the error, so an install with an empty service fails with a message
// instead of calling an empty std::function.
Failure missing(const char *step) { return fail(std::string(step) + " is not available in this build"); }

// Removes the staging directory whatever way the install leaves.
struct StagingCleanup {
  // Owned by one object only: a copy of this struct would remove the same directory a second time.
  fs::path path;
  ~StagingCleanup() {
    if (!path.empty()) remove_dir_logged(path);
  }
};

}  // namespace

json::Value sidecar_result_json(const WorkbenchSidecarResult &r) {
  json::Value out = json::Value::object();
  out["workbenchId"] = r.workbench_id;
  out["workbenchCode"] = r.workbench_code;
  out["version"] = r.version;
  out["platform"] = r.platform;
  out["arch"] = r.arch;
  out["baseUrl"] = r.base_url;
  out["packageDir"] = r.package_dir;
  // Optional parts are left out rather than written as null or an empty array, so a reader must
  // take a missing key as "none".
  if (r.managed_cli) out["managedCli"] = managed_cli_json(*r.managed_cli);
  if (!r.managed_skills.empty()) {
    json::Value skills = json::Value::array();
    for (const auto &s : r.managed_skills) skills.push_back(managed_skill_json(s));
    out["managedSkills"] = std::move(skills);
  }
  if (r.skill_catalog_refresh) {
    json::Value refresh = json::Value::object();
    refresh["status"] = r.skill_catalog_refresh->status;
    if (r.skill_catalog_refresh->error) refresh["error"] = *r.skill_catalog_refresh->error;
    refresh["updatedAt"] = r.skill_catalog_refresh->updated_at;
    out["skillCatalogRefresh"] = std::move(refresh);
  }
  out["pid"] = r.pid;
  return out;
}

InstallServices default_install_services() {
  // Filled by position, so the order follows the fields of InstallServices. Apart from the target
  // all are empty; an install with these services ends at the check for stop_managed.
  InstallServices services{platform::host_target(), {}, {}, {}, {}, {}, {}, {}};
  return services;
}

shell::Task<Result<WorkbenchSidecarResult>> install_package(
    const fs::path &root, const WorkbenchSidecarInstallRequest &request,
    const ValidatedSidecarAuthContext &context, const InstallServices &services) {
  // The request is checked before anything touches the disk or the network.
  auto url = OSTREL_CO_TRY(validate_install_request(request, services.target));
  // The body streams into the staging area, so the layout comes first.
  auto store = runtime_control_store::at_root(root);
  OSTREL_CO_TRY(store.ensure_layout());
  const auto spool_dir = OSTREL_CO_TRY(staging_area(root));
  auto package = OSTREL_CO_TRY(
      download_package(url, request.package_size_bytes, spool_dir, services.download));
  OSTREL_CO_TRY(validate_package_size(package.size, request.package_size_bytes));
  // Nothing is unpacked until the size and the digest of the spooled bytes match the request.
  OSTREL_CO_TRY(validate_package_digest(package.sha256, request.package_sha256));
  // Validated before the lock and the stop, so a bad manifest leaves the running sidecar alone.
  auto manifest = OSTREL_CO_TRY(validate_manifest(request.manifest));

  // Taken only after the download, so a slow transfer does not keep other users of the store
  // waiting. From here to the explicit release the steps run under the lock.
  auto locking = store.lock_awaited(runtime_control_store::kLockTimeout);
  auto locked = co_await std::move(locking);
  auto lock = OSTREL_CO_TRY(std::move(locked));

  if (!services.stop_managed) co_return missing("stop_managed_workbench");
  // The old sidecar must be down before its package directory is moved away below.
  OSTREL_CO_TRY(services.stop_managed(root, request.workbench_id, "before reinstall"));

  // Copies set aside by an install that a crash cut short are settled first.
  restore_set_aside_packages(root, services.stop_copy_processes);
  StagingCleanup staging{
      OSTREL_CO_TRY(prepare_staging_dir(root, request.workbench_id, request.version))};
  OSTREL_CO_TRY(extract_zip_file_to(package.file.get(), staging.path));
  package.file.reset();
  // The request's manifest is the package's: one inside the archive is replaced.
  OSTREL_CO_TRY(write_manifest_file(staging.path, manifest));
  // A package without a usable entrypoint fails here, in staging, while the installed version is
  // still in its place.
  auto staged_entrypoint = OSTREL_CO_TRY(resolve_entrypoint(staging.path, manifest.entrypoint));
  OSTREL_CO_TRY(ensure_executable(staged_entrypoint));

  // A reinstalled version's working copy waits aside until the new one is
  // recorded; any failure from here puts it back (after the guard below has
  // had its say on the new copy).
  SetAsidePackage previous(root, request.workbench_id, request.version,
                           OSTREL_CO_TRY(set_aside_installed(
                               root, request.workbench_id, request.version,
                               Replacement{request.package_sha256, request.package_size_bytes})),
                           services.stop_copy_processes);
  auto package_dir =
      OSTREL_CO_TRY(install_staging_dir(root, request.workbench_id, request.version, staging.path));
  // Declared after previous and therefore destroyed before it: on an early return the guard deals
  // with the new copy first, then the old one can go back to the same place. The lock was declared
  // earlier still, so both happen while it is held.
  retention::UncommittedPackage guard(root, request.workbench_id, package_dir);
  // Resolved again because the staged path points into the staging directory, not into the tree
  // just moved into place.
  auto entrypoint = OSTREL_CO_TRY(resolve_entrypoint(package_dir, manifest.entrypoint));
  OSTREL_CO_TRY(ensure_executable(entrypoint));

  if (!services.resolve_connector_resource_dir) co_return missing("resolve_connector_resource_dir");
  auto connector_dir = OSTREL_CO_TRY(services.resolve_connector_resource_dir(root));
  if (!services.start_sidecar) co_return missing("start_workbench_sidecar");
  // Filled by position with three strings and then four paths; swapping two of the same type would
  // still compile. The object must live until the start has been awaited, since start_sidecar
  // takes it by reference.
  SidecarLaunch launch{request.workbench_id, request.workbench_code, request.version, package_dir, entrypoint,
                       root, connector_dir, manifest, new_sidecar_start_context(context)};
  auto starting = services.start_sidecar(launch);
  auto start_result = co_await std::move(starting);
  auto started = OSTREL_CO_TRY(std::move(start_result));

  // Needed from here on because a sidecar is running: the scope objects take care of directories,
  // not of the process started above. stop_managed was checked to be present earlier.
  auto stop_after = [&](const char *reason) {
    auto stopped = services.stop_managed(root, request.workbench_id, reason);
    (void)stopped;  // the original failure is what the caller hears
  };
  // An absent publisher becomes a failed result instead of an immediate return, so it passes
  // through the branch below that stops the new sidecar.
  Result<PublishedAssets> published = services.publish_assets
                                          ? services.publish_assets(root, request.workbench_id,
                                                                    request.version, package_dir, manifest)
                                          : Result<PublishedAssets>(missing("publish_managed_assets"));
  if (!published) {
    stop_after("after failed managed asset publish");
    co_return fail(std::move(published).error());
  }

  InstallSuccess success;
  success.workbench_id = request.workbench_id;
  success.workbench_code = request.workbench_code;
  success.version = request.version;
  success.platform = request.platform;
  success.arch = request.arch;
  success.package_dir = package_dir;
  // The manifest's own text is recorded, not the resolved path that was used for the launch.
  success.entrypoint = manifest.entrypoint;
  success.base_url = started.base_url;
  success.pid = started.pid;
  success.managed_skills = published->skills;
  success.managed_cli = published->cli;
  success.package_sha256 = request.package_sha256;
  success.package_size_bytes = request.package_size_bytes;
  success.name = request.name;
  success.description = request.description;
  success.icon_url = request.icon_url;
  success.sync_state = "pending";
  auto persisted = persist_install_success(root, success);
  if (!persisted) {
    stop_after("after failed install persistence");
    co_return fail(std::move(persisted).error());
  }
  // Until these two calls an early return still brings the previous copy back. They follow the
  // record, so that a failed write cannot leave the old version lost, and precede the release of
  // the lock.
  guard.commit();
  previous.commit();
  { auto released = std::move(lock); }
  remove_dir_logged(staging.path);

  WorkbenchSidecarResult result;
  result.workbench_id = request.workbench_id;
  result.workbench_code = request.workbench_code;
  result.version = request.version;
  result.platform = request.platform;
  result.arch = request.arch;
  result.base_url = started.base_url;
  result.package_dir = package_dir.string();
  result.managed_cli = published->cli;
  result.managed_skills = published->skills;
  // Runs after the commits and without the lock, so a failed refresh is reported in the result but
  // does not undo the install. Without this service the field stays empty and the JSON has no
  // skillCatalogRefresh.
  if (services.refresh_skill_catalog)
    result.skill_catalog_refresh = services.refresh_skill_catalog(root, !published->skills.empty());
  result.pid = started.pid;
  co_return std::move(result);
}

}  // namespace ostrel::workbench_sidecar_installer
