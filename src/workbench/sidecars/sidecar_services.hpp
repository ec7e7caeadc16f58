#pragma once
// What the running half of the Workbench subsystem needs of the application,
// as plain values so it runs and is tested without a shell. Its pipelines are
// tasks made of blocking steps: the commands run them in
// shell::on_blocking_pool, tests with shell::run_inline.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/host_target.hpp"
#include "server/runtime_control_store.hpp"
#include "shell/task.hpp"
#include "support/json/json.hpp"
#include "support/result.hpp"
#include "workbench/sidecars/sidecar_state.hpp"

namespace ostrel::shell {
class App;
}

namespace ostrel::workbench_sidecar_installer {

struct WorkbenchServices {
  WorkbenchSidecarState *state = nullptr;
  // Sends one "workbench-sidecar-status-changed" payload; a failure is not reported.
  std::function<void(const support::json::Value &status)> emit_status;
  // The self-updater's services-stopping flag; null when no updater is registered.
  const std::atomic<bool> *services_stopping = nullptr;
  std::function<Result<runtime_control_store::RuntimeControlStore>()> store;
  std::function<Result<std::filesystem::path>()> data_home;
  // The connector resource directory for a start.
  std::function<Result<std::filesystem::path>(const runtime_control_store::RuntimeControlStore &)>
      connector_resource_dir;
  // The validated memory origin for the account, or "" when unavailable. It
  // waits for the local server's bootstrap, so it is a task.
  std::function<shell::Task<std::string>(const std::string &account_id)> memory_base_url;
  // veltan_server_access_token's answer for the account.
  std::function<shell::Task<Result<support::json::Value>>(const std::string &account_id)>
      access_token;
  std::string service_base_url;
  // The host's Workbench package target.
  platform::HostTarget target = platform::host_target();
};

// The services over the running application. `services_stopping` is the
// self-updater's flag that an install has the local services stopped; null
// when no updater is registered.
WorkbenchServices workbench_services_for(shell::App &app,
                                         const std::atomic<bool> *services_stopping);

}  // namespace ostrel::workbench_sidecar_installer
