#include "workbench/sidecars/sidecar_ensure.hpp"

#include <fmt/format.h>

#include "support/log.hpp"
#include "workbench/packages/fields.hpp"
#include "workbench/packages/installed.hpp"
#include "workbench/packages/manifest.hpp"
#include "workbench/packages/persist.hpp"
#include "workbench/packages/run_record.hpp"
#include "workbench/packages/set_aside.hpp"
#include "workbench/sidecars/shims_skills.hpp"
#include "workbench/sidecars/sidecar_handle.hpp"
#include "workbench/sidecars/sidecar_leftovers.hpp"
#include "workbench/sidecars/sidecar_recorded_stop.hpp"
#include "workbench/sidecars/sidecar_start.hpp"
#include "workbench/sidecars/sidecar_stop.hpp"
#include "workbench/sidecars/sidecar_supervision.hpp"
#include "workbench/sidecars/skills_refresh.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

namespace fs = std::filesystem;
using runtime_control_store::RuntimeStoreLock;

bool services_stopping(const WorkbenchServices &services) {
  return services.services_stopping && services.services_stopping->load();
}

// Steps from the update check to the refresh; the caller reports the outcome.
shell::Task<Result<WorkbenchSidecarResult>> run_ensure(const WorkbenchServices &services,
                                                       const WorkbenchSidecarEnsureRequest &request,
                                                       const ValidatedSidecarAuthContext &context) {
  if (services_stopping(services)) co_return fail("update_installing");
  OSTREL_CO_TRY(validate_ensure_request(request, services.target));
  const auto store = OSTREL_CO_TRY(services.store());
  OSTREL_CO_TRY(store.ensure_layout());
  auto locking = store.lock_awaited(runtime_control_store::kLockTimeout);
  auto locked = co_await std::move(locking);
  std::optional<RuntimeStoreLock> lock = OSTREL_CO_TRY(std::move(locked));
  if (services_stopping(services)) co_return fail("update_installing");

  const auto &root = store.root();
  const auto &id = request.workbench_id;
  auto &state = *services.state;
  // An install cut short by a crash may have left the installed copy aside.
  restore_set_aside_packages(root, stop_copy_processes);
  const auto package_dir = installed_package_dir(root, id, request.version);
  std::error_code error;
  if (!fs::is_directory(package_dir, error))
    co_return fail("Workbench package is not installed at " + package_dir.string());
  const auto manifest = OSTREL_CO_TRY(read_manifest_file(package_dir));
  const auto entrypoint = OSTREL_CO_TRY(resolve_entrypoint(package_dir, manifest.entrypoint));
  OSTREL_CO_TRY(ensure_executable(entrypoint));
  const auto connector_dir = OSTREL_CO_TRY(services.connector_resource_dir(store));

  auto kept = OSTREL_CO_TRY(ensure_managed_matches(state, root, id, request.version,
                                                   context.account_id, context.user_token_sha256));
  if (kept) {
    if (OSTREL_CO_TRY(check_sidecar_health(kept->base_url, manifest))) {
      auto kept_port = loopback_port(kept->base_url);
      Status cleaned = stop_unrecorded_workbench_processes(entrypoint, id, kept->pid);
      if (cleaned && kept_port)
        cleaned = stop_sidecars_running_from(root, package_dir.parent_path(), "before keeping Workbench Sidecar",
                                             *kept_port);
      if (!cleaned)
        log::warn(kLogTarget, "failed to clean duplicate Workbench Sidecar processes workbench_id={}: {}", id,
                  cleaned.error());
    } else {
      log::warn(kLogTarget, "restarting unhealthy Workbench Sidecar workbench_id={} version={} pid={}", id,
                request.version, kept->pid);
      OSTREL_CO_TRY(stop_managed_workbench(state, root, id, "before ensure restart"));
      kept.reset();
    }
  }
  StartedSidecar sidecar;
  if (kept) {
    sidecar = {kept->base_url, kept->pid};
  } else {
    OSTREL_CO_TRY(
        stop_recorded_workbench(root, id, "before authenticated Workbench Sidecar restart"));
    OSTREL_CO_TRY(stop_unrecorded_workbench_processes(entrypoint, id, std::nullopt));
    // Also a sidecar that neither its record nor its command line names (a
    // host killed before the record, a "#!" entrypoint), of any version.
    OSTREL_CO_TRY(stop_sidecars_running_from(root, package_dir.parent_path(),
                                             "before starting Workbench Sidecar", std::nullopt));
    SidecarLaunch start{id,         request.workbench_code, request.version, package_dir, entrypoint, root,
                        connector_dir, manifest, new_sidecar_start_context(context)};
    auto starting = start_workbench_sidecar(services, start);
    auto start_result = co_await std::move(starting);
    sidecar = OSTREL_CO_TRY(std::move(start_result));
  }

  auto assets = publish_managed_assets(root, id, request.version, package_dir, manifest);
  if (!assets) {
    (void)stop_managed_workbench(state, root, id, "after failed managed asset publish");
    co_return fail(assets.error());
  }
  InstallSuccess success;
  success.workbench_id = id;
  success.workbench_code = request.workbench_code;
  success.version = request.version;
  success.platform = request.platform;
  success.arch = request.arch;
  success.package_dir = package_dir;
  success.entrypoint = manifest.entrypoint;
  success.base_url = sidecar.base_url;
  success.pid = sidecar.pid;
  success.managed_cli = assets->cli;
  success.managed_skills = assets->skills;
  if (auto persisted = persist_install_success(root, success); !persisted) {
    (void)stop_managed_workbench(state, root, id, "after failed ensure persistence");
    co_return fail(persisted.error());
  }
  lock.reset();

  WorkbenchSidecarResult result;
  result.workbench_id = id;
  result.workbench_code = request.workbench_code;
  result.version = request.version;
  result.platform = request.platform;
  result.arch = request.arch;
  result.base_url = sidecar.base_url;
  result.package_dir = package_dir.string();
  result.managed_cli = assets->cli;
  result.managed_skills = assets->skills;
  result.skill_catalog_refresh = refresh_runtime_skill_catalog(root, !assets->skills.empty());
  result.pid = sidecar.pid;
  co_return result;
}

}  // namespace

shell::Task<Result<WorkbenchSidecarResult>> ensure_installed(
    const WorkbenchServices &services, const WorkbenchSidecarEnsureRequest &request,
    const ValidatedSidecarAuthContext &context) {
  services.emit_status(status_json(starting_sidecar_status(request.workbench_id, request.workbench_code, request.version)));
  auto ensuring = run_ensure(services, request, context);
  auto result = co_await std::move(ensuring);
  if (!result) {
    services.emit_status(
        error_sidecar_status(request.workbench_id, request.workbench_code, request.version, result.error()));
    co_return std::move(result);
  }
  services.emit_status(status_json(running_sidecar_status_from_response(*result)));
  co_return std::move(result);
}

shell::Task<Result<WorkbenchSidecarResult>> restart_installed(
    const WorkbenchServices &services, const WorkbenchInstallRecord &record,
    const ValidatedSidecarAuthContext &context) {
  WorkbenchSidecarEnsureRequest request{record.workbench_id, record.workbench_code, record.version,
                                        record.platform, record.arch};
  auto ensuring = ensure_installed(services, request, context);
  co_return co_await std::move(ensuring);
}

shell::Task<Result<WorkbenchInstallRecord>> installed_record(const WorkbenchServices &services,
                                                             std::string workbench_id) {
  const auto store = OSTREL_CO_TRY(services.store());
  OSTREL_CO_TRY(store.ensure_layout());
  auto locking = store.lock_awaited(runtime_control_store::kLockTimeout);
  auto locked = co_await std::move(locking);
  auto lock = OSTREL_CO_TRY(std::move(locked));
  auto record = OSTREL_CO_TRY(find_install_record(store.root(), workbench_id, services.target));
  if (!record) co_return fail("Workbench " + workbench_id + " is not installed");
  co_return std::move(*record);
}

shell::Task<Result<WorkbenchSidecarResult>> ensure_workbench_sidecar(
    const WorkbenchServices &services, const WorkbenchSidecarEnsureRequest &input,
    const WorkbenchSidecarAuthContext &auth) {
  const auto context = OSTREL_CO_TRY(validate_sidecar_auth_context(auth));
  auto ensuring = ensure_installed(services, input, context);
  co_return co_await std::move(ensuring);
}

namespace {

// Repair and restart: the registry's version started again, after a stop
// when `stop_reason` is given.
shell::Task<Result<WorkbenchSidecarResult>> start_installed(const WorkbenchServices &services,
                                                            const WorkbenchSidecarCommandRequest &input,
                                                            const WorkbenchSidecarAuthContext &auth,
                                                            const char *stop_reason) {
  OSTREL_CO_TRY(validate_package_segment(input.workbench_id, "workbenchId"));
  const auto context = OSTREL_CO_TRY(validate_sidecar_auth_context(auth));
  auto looking = installed_record(services, input.workbench_id);
  auto found = co_await std::move(looking);
  const auto record = OSTREL_CO_TRY(std::move(found));
  if (stop_reason) {
    const auto store = OSTREL_CO_TRY(services.store());
    OSTREL_CO_TRY(stop_managed_workbench(*services.state, store.root(), input.workbench_id, stop_reason));
  }
  auto restarting = restart_installed(services, record, context);
  co_return co_await std::move(restarting);
}

}  // namespace

shell::Task<Result<WorkbenchSidecarResult>> repair_workbench_sidecar(
    const WorkbenchServices &services, const WorkbenchSidecarCommandRequest &input,
    const WorkbenchSidecarAuthContext &auth) {
  return start_installed(services, input, auth, nullptr);
}

shell::Task<Result<WorkbenchSidecarResult>> restart_workbench_sidecar(
    const WorkbenchServices &services, const WorkbenchSidecarCommandRequest &input,
    const WorkbenchSidecarAuthContext &auth) {
  return start_installed(services, input, auth, "before restart");
}

}  // namespace ostrel::workbench_sidecar_installer
