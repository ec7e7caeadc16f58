/*
 * Builds the status records of a Workbench sidecar and turns them, and the outcome of a restart
 * run, into JSON. Both status builders go through one helper that stamps the current time, so
 * updated_at tells when the record was made, not when the sidecar changed. The list converters
 * call a single-record converter for each element and keep the input order. Emitting is a separate
 * last step that takes a ready JSON value, so a caller converts the record first.
 */
#include "workbench/sidecars/status_records.hpp"

#include "server/runtime_control_store.hpp"
#include "shell/app.hpp"
#include "support/log.hpp"
#include "workbench/sidecars/sidecar_handle.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

// Leaves both ok flags false and pid, base_url and error empty, as the struct's defaults have
// them; a caller that knows more fills them in afterwards.
WorkbenchSidecarStatus status_of(const std::string &id, const std::string &code,
                                 const std::string &version, std::string state) {
  WorkbenchSidecarStatus status;
  status.workbench_id = id;
  status.workbench_code = code;
  status.version = version;
  status.state = std::move(state);
  status.updated_at = runtime_control_store::current_timestamp();
  return status;
}

}  // namespace

WorkbenchSidecarStatus starting_sidecar_status(const std::string &workbench_id,
                                               const std::string &workbench_code,
                                               const std::string &version) {
  return status_of(workbench_id, workbench_code, version, "starting");
}

// Sets both ok flags without checking anything, so it must be given only the result of a sidecar
// that did come up healthy.
WorkbenchSidecarStatus running_sidecar_status_from_response(const WorkbenchSidecarResult &result) {
  auto status = status_of(result.workbench_id, result.workbench_code, result.version, "running");
  status.package_ok = true;
  status.health_ok = true;
  status.pid = result.pid;
  status.base_url = result.base_url;
  return status;
}

shell::Json status_json(const WorkbenchSidecarStatus &status) {
  shell::Json json = shell::Json::object();
  json["workbenchId"] = status.workbench_id;
  json["workbenchCode"] = status.workbench_code;
  json["version"] = status.version;
  json["state"] = status.state;
  json["packageOk"] = status.package_ok;
  json["healthOk"] = status.health_ok;
  // Tests whether a value is present, not what it is: a pid of 0 or an empty base_url would still
  // be written.
  if (status.pid) json["pid"] = *status.pid;
  if (status.base_url) json["baseUrl"] = *status.base_url;
  if (status.error) json["error"] = *status.error;
  json["updatedAt"] = status.updated_at;
  return json;
}

shell::Json status_list_json(const std::vector<WorkbenchSidecarStatus> &items) {
  shell::Json list = shell::Json::array();
  for (const auto &item : items) list.push_back(status_json(item));
  shell::Json json = shell::Json::object();
  json["items"] = std::move(list);
  // Counted from the input because list has already been moved from; an empty vector gives an
  // empty array and a total of 0.
  json["total"] = items.size();
  return json;
}

shell::Json restart_failure_json(const WorkbenchRestartFailure &failure) {
  shell::Json json = shell::Json::object();
  json["workbenchId"] = failure.workbench_id;
  json["workbenchCode"] = failure.workbench_code;
  json["version"] = failure.version;
  json["stage"] = failure.stage;
  json["error"] = failure.error;
  return json;
}

shell::Json restart_installed_json(const WorkbenchRestartInstalledResult &result) {
  shell::Json items = shell::Json::array();
  for (const auto &item : result.items) items.push_back(sidecar_result_json(item));
  shell::Json failures = shell::Json::array();
  for (const auto &failure : result.failures) failures.push_back(restart_failure_json(failure));
  shell::Json json = shell::Json::object();
  json["items"] = std::move(items);
  json["failures"] = std::move(failures);
  // Copied from the result, not added up from the two arrays, so whoever fills the result must
  // keep it in step with them.
  json["total"] = result.total;
  return json;
}

void emit_workbench_sidecar_status(shell::App &app, const support::json::Value &status) {
  if (auto sent = app.emit(kStatusEvent, status); !sent)
    log::warn(kLogTarget, "failed to emit Workbench Sidecar status: {}", sent.error());
}

}  // namespace ostrel::workbench_sidecar_installer
