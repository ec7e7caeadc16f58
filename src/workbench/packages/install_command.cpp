/*
 * Runs one Workbench install as a coroutine and reports its progress through the emitter while
 * also returning the final result. Once the auth check has passed, a "starting" payload goes out,
 * the install pipeline is awaited, and a "running" or "error" payload follows. All payloads are
 * built by one helper, so they share the same keys.
 */
#include "workbench/packages/install_command.hpp"

#include "server/runtime_control_store.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

namespace json = support::json;

// `running` and `error` are null when they do not apply, and then their keys are left out. Both
// packageOk and healthOk take `ok`, so they never differ.
json::Value status(const std::string &id, const std::string &code, const std::string &version,
                   const char *state, bool ok, const WorkbenchSidecarResult *running,
                   const std::string *error) {
  json::Value out = json::Value::object();
  out["workbenchId"] = id;
  out["workbenchCode"] = code;
  out["version"] = version;
  out["state"] = state;
  out["packageOk"] = ok;
  out["healthOk"] = ok;
  if (running) {
    out["pid"] = running->pid;
    out["baseUrl"] = running->base_url;
  }
  if (error) out["error"] = *error;
  out["updatedAt"] = runtime_control_store::current_timestamp();
  return out;
}

}  // namespace

json::Value error_sidecar_status(const std::string &id, const std::string &code, const std::string &version,
                                 const std::string &error) {
  return status(id, code, version, "error", false, nullptr, &error);
}

shell::Task<Result<json::Value>> run_install_command(const WorkbenchSidecarInstallRequest &request,
                                                     const WorkbenchSidecarAuthContext &auth,
                                                     const InstallServices &services,
                                                     const StatusEmitter &emit) {
  // A refused auth context returns here, before the first emit, so the listener sees no status at
  // all.
  auto context = OSTREL_CO_TRY(validate_sidecar_auth_context(auth));
  emit(status(request.workbench_id, request.workbench_code, request.version, "starting", false, nullptr,
              nullptr));
  auto failed = [&](std::string error) {
    // The payload is built before `error` is moved into the returned failure.
    emit(
        error_sidecar_status(request.workbench_id, request.workbench_code, request.version, error));
    return fail(std::move(error));
  };
  auto store = runtime_control_store::RuntimeControlStore::from_env();
  if (!store) co_return failed(store.error());
  auto installing = install_package(store->root(), request, context, services);
  auto result = co_await std::move(installing);
  if (!result) co_return failed(result.error());
  emit(status(result->workbench_id, result->workbench_code, result->version, "running", true, &*result, nullptr));
  co_return sidecar_result_json(*result);
}

}  // namespace ostrel::workbench_sidecar_installer
