#include "workbench/sidecars/sidecar_restart_all.hpp"

#include "support/log.hpp"
#include "workbench/packages/installed.hpp"
#include "workbench/packages/request_checks.hpp"
#include "workbench/packages/retention.hpp"
#include "workbench/packages/set_aside.hpp"
#include "workbench/sidecars/sidecar_ensure.hpp"
#include "workbench/sidecars/sidecar_handle.hpp"
#include "workbench/sidecars/sidecar_recorded_stop.hpp"
#include "workbench/sidecars/sidecar_supervision.hpp"
#include "workbench/sidecars/status_listing.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

std::optional<std::string> string_member(const support::json::Value &answer, const char *key) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

shell::Task<Result<WorkbenchRestartInstalledResult>> restart_installed_workbench_sidecars(
    const WorkbenchServices &services, const WorkbenchSidecarAuthContext &auth) {
  const auto validated = OSTREL_CO_TRY(validate_sidecar_auth_context(auth));
  auto asking = services.access_token(validated.account_id);
  auto asked = co_await std::move(asking);
  const auto answer = OSTREL_CO_TRY(std::move(asked));
  const auto device_session = string_member(answer, "deviceSessionId");
  if (device_session != validated.device_session_id)
    co_return fail("Workbench restart refused: device session changed before workbench recovery");
  auto access_token = string_member(answer, "accessToken");
  if (!access_token)
    co_return fail("Workbench restart refused: the access token answer has no accessToken");

  WorkbenchSidecarAuthContext renewed{validated.account_id, validated.device_session_id, *access_token};
  const auto context = OSTREL_CO_TRY(validate_sidecar_auth_context(renewed));

  const auto store = OSTREL_CO_TRY(services.store());
  OSTREL_CO_TRY(store.ensure_layout());
  std::vector<WorkbenchInstallRecord> records;
  {
    auto locking = store.lock_awaited(runtime_control_store::kLockTimeout);
    auto locked = co_await std::move(locking);
    auto lock = OSTREL_CO_TRY(std::move(locked));
    restore_set_aside_packages(store.root(), stop_copy_processes);
    retention::cleanup_stale_staging(store.root());
    records = OSTREL_CO_TRY(startup_install_records(store.root(), services.target));
  }

  WorkbenchRestartInstalledResult result;
  if (records.empty()) {
    OSTREL_CO_TRY(stop_all_workbench_sidecars(*services.state, store.root()));
    co_return std::move(result);
  }
  std::vector<const WorkbenchInstallRecord *> stopped;
  for (const auto &record : records) {
    auto stop = stop_managed_workbench(*services.state, store.root(), record.workbench_id,
                                       "before authenticated batch restart");
    if (stop) {
      stopped.push_back(&record);
      continue;
    }
    log::warn(kLogTarget, "failed to stop Workbench Sidecar before restart workbench_id={}: {}",
              record.workbench_id, stop.error());
    services.emit_status(
        error_sidecar_status(record.workbench_id, record.workbench_code, record.version, stop.error()));
    result.failures.push_back(workbench_sidecar_start_failure(record, "stop", stop.error()));
  }
  for (const auto *record : stopped) {
    WorkbenchSidecarEnsureRequest request{record->workbench_id, record->workbench_code, record->version,
                                          std::string(services.target.workbench_platform),
                                          std::string(services.target.workbench_arch)};
    auto ensuring = ensure_installed(services, request, context);
    auto ensured = co_await std::move(ensuring);
    if (ensured)
      result.items.push_back(std::move(ensured).value());
    else
      result.failures.push_back(workbench_sidecar_start_failure(*record, "start", ensured.error()));
  }
  result.total = result.items.size();
  co_return std::move(result);
}

}  // namespace ostrel::workbench_sidecar_installer
