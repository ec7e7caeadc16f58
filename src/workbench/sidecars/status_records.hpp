#pragma once
// The records the Workbench commands answer with and the status event
// carries. Written compactly, keys in their fixed order, an absent optional
// value (or an empty managedSkills list) left out: never null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/types.hpp"
#include "workbench/packages/install.hpp"
#include "workbench/packages/install_command.hpp"

namespace ostrel::shell {
class App;
}

namespace ostrel::workbench_sidecar_installer {

struct WorkbenchSidecarStatus {
  std::string workbench_id;
  std::string workbench_code;
  std::string version;
  std::string state;  // "starting", "running", "unhealthy", "stopped", "error"
  bool package_ok = false;
  bool health_ok = false;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> base_url;
  std::optional<std::string> error;
  std::string updated_at;
};

struct WorkbenchRestartFailure {
  std::string workbench_id;
  std::string workbench_code;
  std::string version;
  std::string stage;  // "stop" or "start"
  std::string error;
};

struct WorkbenchRestartInstalledResult {
  std::vector<WorkbenchSidecarResult> items;
  std::vector<WorkbenchRestartFailure> failures;
  std::uint64_t total = 0;
};

WorkbenchSidecarStatus starting_sidecar_status(const std::string &workbench_id,
                                               const std::string &workbench_code,
                                               const std::string &version);
WorkbenchSidecarStatus running_sidecar_status_from_response(const WorkbenchSidecarResult &result);

shell::Json status_json(const WorkbenchSidecarStatus &status);
shell::Json status_list_json(const std::vector<WorkbenchSidecarStatus> &items);
shell::Json restart_failure_json(const WorkbenchRestartFailure &failure);
shell::Json restart_installed_json(const WorkbenchRestartInstalledResult &result);

// Sends the status event to every window; a failed send is only logged.
void emit_workbench_sidecar_status(shell::App &app, const support::json::Value &status);

}  // namespace ostrel::workbench_sidecar_installer
