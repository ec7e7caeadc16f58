#include "workbench/requests.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

namespace json = support::json;

}  // namespace

Result<WorkbenchSidecarInstallRequest> read_install_request(const json::Value &value) {
  json::Record r(value, "WorkbenchSidecarInstallRequest", 12);
  WorkbenchSidecarInstallRequest out;
  out.workbench_id = OSTREL_TRY(r.required<std::string>("workbenchId"));
  out.workbench_code = OSTREL_TRY(r.required<std::string>("workbenchCode"));
  out.version = OSTREL_TRY(r.required<std::string>("version"));
  out.platform = OSTREL_TRY(r.required<std::string>("platform"));
  out.arch = OSTREL_TRY(r.required<std::string>("arch"));
  out.name = OSTREL_TRY(r.optional<std::string>("name"));
  out.description = OSTREL_TRY(r.optional<std::string>("description"));
  out.icon_url = OSTREL_TRY(r.optional<std::string>("iconUrl"));
  out.package_url = OSTREL_TRY(r.required<std::string>("packageUrl"));
  out.package_sha256 = OSTREL_TRY(r.required<std::string>("packageSha256"));
  out.package_size_bytes = OSTREL_TRY(r.required<std::uint64_t>("packageSizeBytes"));
  out.manifest = OSTREL_TRY(r.required("manifest", read_manifest));
  OSTREL_TRY(r.finish());
  return out;
}

Result<WorkbenchSidecarEnsureRequest> read_ensure_request(const json::Value &value) {
  json::Record r(value, "WorkbenchSidecarEnsureRequest", 5);
  WorkbenchSidecarEnsureRequest out;
  out.workbench_id = OSTREL_TRY(r.required<std::string>("workbenchId"));
  out.workbench_code = OSTREL_TRY(r.required<std::string>("workbenchCode"));
  out.version = OSTREL_TRY(r.required<std::string>("version"));
  out.platform = OSTREL_TRY(r.required<std::string>("platform"));
  out.arch = OSTREL_TRY(r.required<std::string>("arch"));
  OSTREL_TRY(r.finish());
  return out;
}

Result<WorkbenchSidecarCommandRequest> read_command_request(const json::Value &value) {
  json::Record r(value, "WorkbenchSidecarCommandRequest", 1);
  WorkbenchSidecarCommandRequest out;
  out.workbench_id = OSTREL_TRY(r.required<std::string>("workbenchId"));
  OSTREL_TRY(r.finish());
  return out;
}

Result<WorkbenchSyncStateRequest> read_sync_state_request(const json::Value &value) {
  json::Record r(value, "WorkbenchSyncStateRequest", 3);
  WorkbenchSyncStateRequest out;
  out.workbench_id = OSTREL_TRY(r.required<std::string>("workbenchId"));
  out.sync_state = OSTREL_TRY(r.required<std::string>("syncState"));
  out.sync_error = OSTREL_TRY(r.optional<std::string>("syncError"));
  OSTREL_TRY(r.finish());
  return out;
}

Result<WorkbenchSidecarAuthContext> read_auth_context(const json::Value &value) {
  json::Record r(value, "WorkbenchSidecarAuthContext", 3);
  WorkbenchSidecarAuthContext out;
  out.account_id = OSTREL_TRY(r.required<std::string>("accountId"));
  out.device_session_id = OSTREL_TRY(r.optional<std::string>("deviceSessionId"));
  out.user_token = OSTREL_TRY(r.required<std::string>("userToken"));
  OSTREL_TRY(r.finish());
  return out;
}

}  // namespace ostrel::workbench_sidecar_installer
