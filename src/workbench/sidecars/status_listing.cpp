/*
 * Works out what each installed Workbench's sidecar is doing and carries out the user's stop.
 * Evidence is weighed in a fixed order: host target, package on disk, managed process, then run
 * record, and the first that settles the matter decides the status. A live probe comes last, only
 * for a process that appears to be the installed one. Run records found stale on the way are
 * removed, so listing can write to disk.
 */
#include "workbench/sidecars/status_listing.hpp"

#include <system_error>

#include <fmt/format.h>

#include "server/runtime_control_store.hpp"
#include "workbench/packages/fields.hpp"
#include "workbench/packages/installed.hpp"
#include "workbench/packages/manifest.hpp"
#include "workbench/packages/run_record.hpp"
#include "workbench/sidecars/discovery_installed.hpp"
#include "workbench/sidecars/sidecar_ensure.hpp"
#include "workbench/sidecars/sidecar_recorded_stop.hpp"
#include "workbench/sidecars/sidecar_start.hpp"
#include "workbench/sidecars/sidecar_supervision.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

namespace fs = std::filesystem;
using process_identity::Match;

// The result is dropped because the status is already decided; a record that could not be removed
// is examined again at the next listing.
void clear_record(const fs::path &root, const std::string &workbench_id) {
  (void)remove_run_record_file(run_record_path(root, workbench_id));
}

// Call this only once the package has been checked, as it reports package_ok as true.
WorkbenchSidecarStatus probed(const WorkbenchInstallRecord &record, const WorkbenchPackageManifest &manifest,
                              const std::string &base_url, std::uint32_t pid) {
  auto healthy = check_sidecar_health(base_url, manifest);
  // A probe that fails and one that answers false both give "unhealthy"; the error text of the
  // probe is not carried into the status.
  const bool ok = healthy && *healthy;
  return sidecar_status_from_record(record, ok ? "running" : "unhealthy", pid, base_url, true, ok, std::nullopt);
}

}  // namespace

WorkbenchSidecarStatus sidecar_status_from_record(const WorkbenchInstallRecord &record, std::string state,
                                                  std::optional<std::uint32_t> pid,
                                                  std::optional<std::string> base_url, bool package_ok,
                                                  bool health_ok, std::optional<std::string> error) {
  WorkbenchSidecarStatus status;
  status.workbench_id = record.workbench_id;
  status.workbench_code = record.workbench_code;
  status.version = record.version;
  status.state = std::move(state);
  status.package_ok = package_ok;
  status.health_ok = health_ok;
  status.pid = pid;
  status.base_url = std::move(base_url);
  status.error = std::move(error);
  // Stamped when the status is built, not when the process last changed state.
  status.updated_at = runtime_control_store::current_timestamp();
  return status;
}

// The package is examined afresh, so a stopped sidecar can still show that its package is
// unusable.
WorkbenchSidecarStatus stopped_sidecar_status(const WorkbenchInstallRecord &record) {
  return sidecar_status_from_record(record, "stopped", std::nullopt, std::nullopt, package_usable(record), false,
                                    std::nullopt);
}

WorkbenchRestartFailure workbench_sidecar_start_failure(const WorkbenchInstallRecord &record,
                                                        std::string stage, std::string error) {
  return {record.workbench_id, record.workbench_code, record.version, std::move(stage), std::move(error)};
}

WorkbenchSidecarStatus installed_sidecar_status(const WorkbenchServices &services, const fs::path &root,
                                                const WorkbenchInstallRecord &record) {
  const auto &target = services.target;
  // Comes before the package is read: a package for another platform or architecture cannot run
  // here. package_ok is still worked out separately, so an intact package for the wrong host shows
  // as such.
  if (record.platform != target.workbench_platform || record.arch != target.workbench_arch)
    return sidecar_status_from_record(
        record, "error", std::nullopt, std::nullopt, package_usable(record), false,
        fmt::format("Workbench package target {}/{} does not match host {}/{}", record.platform, record.arch,
                    target.workbench_platform, target.workbench_arch));
  const fs::path package_dir = record.package_dir;
  // Failure here or at the entrypoint reports package_ok as false. Past both checks it is passed
  // as true without another look.
  auto manifest = read_manifest_file(package_dir);
  if (!manifest)
    return sidecar_status_from_record(record, "error", std::nullopt, std::nullopt, false, false, manifest.error());
  auto entrypoint = resolve_entrypoint(package_dir, manifest->entrypoint);
  if (!entrypoint)
    return sidecar_status_from_record(record, "error", std::nullopt, std::nullopt, false, false,
                                      entrypoint.error());

  // The managed process is asked before the run record; if one exists, the record's contents are
  // not read.
  auto inspection = inspect_managed_process(*services.state, record.workbench_id);
  if (!inspection)
    return sidecar_status_from_record(record, "error", std::nullopt, std::nullopt, true, false,
                                      inspection.error());
  if (*inspection) {
    const auto &managed = **inspection;
    // The process has ended, so the record of its pid and URL no longer describes anything
    // running.
    if (!managed.running) {
      clear_record(root, record.workbench_id);
      return stopped_sidecar_status(record);
    }
    // With 1.3.0 installed and 1.2.0 still running, the status is "unhealthy" without a probe. The
    // pid and URL are kept, because that process does exist.
    if (managed.version != record.version)
      return sidecar_status_from_record(
          record, "unhealthy", managed.pid, managed.base_url, true, false,
          fmt::format("managed Workbench Sidecar version {} does not match installed version {}", managed.version,
                      record.version));
    return probed(record, *manifest, managed.base_url, managed.pid);
  }

  auto run = read_run_record(root, record.workbench_id);
  if (!run) {
    // An unreadable record is reported once as "error"; after its removal the next listing finds
    // none and says "stopped".
    clear_record(root, record.workbench_id);
    return sidecar_status_from_record(record, "error", std::nullopt, std::nullopt, true, false, run.error());
  }
  if (!*run) return stopped_sidecar_status(record);
  const auto &recorded = **run;
  // A record for another version, directory or entrypoint belongs to a different installation, so
  // its pid and URL must not be shown for this one.
  if (!run_record_matches_installation(recorded, record.workbench_id, record.version, package_dir,
                                       manifest->entrypoint)) {
    clear_record(root, record.workbench_id);
    return stopped_sidecar_status(record);
  }
  auto match = recorded_workbench_process_match(recorded);
  // The match could not be determined, so the record stays in place and its pid is reported for a
  // later attempt.
  if (!match)
    return sidecar_status_from_record(record, "error", recorded.pid, std::nullopt, true, false, match.error());
  // The pid is gone or belongs to another process now; probing its URL could reach a stranger.
  if (*match != Match::same) {
    clear_record(root, record.workbench_id);
    return stopped_sidecar_status(record);
  }
  return probed(record, *manifest, recorded.base_url, recorded.pid);
}

Result<std::vector<WorkbenchSidecarStatus>> list_workbench_sidecar_status(const WorkbenchServices &services) {
  const auto store = OSTREL_TRY(services.store());
  OSTREL_TRY(store.ensure_layout());
  std::vector<WorkbenchSidecarStatus> items;
  // A broken package or process becomes an "error" item and does not end the list; only store or
  // record lookup failures do. Sidecars are probed one after another, so slow ones add up.
  for (const auto &record : OSTREL_TRY(startup_install_records(store.root(), services.target)))
    items.push_back(installed_sidecar_status(services, store.root(), record));
  return items;
}

shell::Task<Result<WorkbenchSidecarStatus>> stop_workbench_sidecar(
    const WorkbenchServices &services, const WorkbenchSidecarCommandRequest &input) {
  // The id is checked before it is used for any lookup or path.
  OSTREL_CO_TRY(validate_package_segment(input.workbench_id, "workbenchId"));
  auto looking = installed_record(services, input.workbench_id);
  auto found = co_await std::move(looking);
  // A failed lookup ends the task here, before any process is stopped.
  const auto record = OSTREL_CO_TRY(std::move(found));
  const auto store = OSTREL_CO_TRY(services.store());
  OSTREL_CO_TRY(
      stop_managed_workbench(*services.state, store.root(), input.workbench_id, "by user request"));
  auto status = stopped_sidecar_status(record);
  // Reached only after the stop succeeded, so listeners are not told "stopped" about a sidecar
  // that may still run.
  services.emit_status(status_json(status));
  co_return status;
}

}  // namespace ostrel::workbench_sidecar_installer
