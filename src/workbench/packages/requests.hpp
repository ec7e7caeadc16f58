#pragma once
// The requests the web interface sends with the Workbench commands, and their
// readers: each an object with camelCase keys, or an array of its values in
// field order; other keys are ignored.

#include <cstdint>
#include <optional>
#include <string>

#include "support/json/json.hpp"
#include "workbench/packages/manifest.hpp"

namespace ostrel::workbench_sidecar_installer {

struct WorkbenchSidecarInstallRequest {
  std::string workbench_id;
  std::string workbench_code;
  std::string version;
  std::string platform;
  std::string arch;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> icon_url;
  std::string package_url;
  std::string package_sha256;
  std::uint64_t package_size_bytes = 0;
  // Read by the manifest's own reader (object or positional array), so a
  // malformed manifest refuses the command before anything is fetched.
  WorkbenchPackageManifest manifest;
};

struct WorkbenchSidecarEnsureRequest {
  std::string workbench_id;
  std::string workbench_code;
  std::string version;
  std::string platform;
  std::string arch;
};

struct WorkbenchSidecarCommandRequest {
  std::string workbench_id;
};

struct WorkbenchSyncStateRequest {
  std::string workbench_id;
  std::string sync_state;
  std::optional<std::string> sync_error;
};

struct WorkbenchSidecarAuthContext {
  std::string account_id;
  std::optional<std::string> device_session_id;
  std::string user_token;
};

Result<WorkbenchSidecarInstallRequest> read_install_request(const support::json::Value &value);
Result<WorkbenchSidecarEnsureRequest> read_ensure_request(const support::json::Value &value);
Result<WorkbenchSidecarCommandRequest> read_command_request(const support::json::Value &value);
Result<WorkbenchSyncStateRequest> read_sync_state_request(const support::json::Value &value);
Result<WorkbenchSidecarAuthContext> read_auth_context(const support::json::Value &value);

}  // namespace ostrel::workbench_sidecar_installer

namespace ostrel::support::json {
#define OSTREL_WORKBENCH_READER(Type, function)                             \
  template <>                                                               \
  struct Reader<workbench_sidecar_installer::Type> {                        \
    static Result<workbench_sidecar_installer::Type> read(const Value &v) { \
      return workbench_sidecar_installer::function(v);                      \
    }                                                                       \
  };
OSTREL_WORKBENCH_READER(WorkbenchSidecarInstallRequest, read_install_request)
OSTREL_WORKBENCH_READER(WorkbenchSidecarEnsureRequest, read_ensure_request)
OSTREL_WORKBENCH_READER(WorkbenchSidecarCommandRequest, read_command_request)
OSTREL_WORKBENCH_READER(WorkbenchSyncStateRequest, read_sync_state_request)
OSTREL_WORKBENCH_READER(WorkbenchSidecarAuthContext, read_auth_context)
#undef OSTREL_WORKBENCH_READER
}  // namespace ostrel::support::json
