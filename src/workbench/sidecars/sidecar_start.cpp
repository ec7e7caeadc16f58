#include "workbench/sidecars/sidecar_start.hpp"

#include <thread>

#include <fmt/format.h>

#include "workbench/sidecars/sidecar_handle.hpp"
#include "workbench/sidecars/sidecar_health.hpp"
#include "workbench/sidecars/sidecar_launch.hpp"
#include "workbench/sidecars/sidecar_stop.hpp"
#include "workbench/sidecars/sidecar_supervision.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

using Clock = std::chrono::steady_clock;

// Polls until both probes answer, the child exits, the deadline passes or
// the application starts to exit.
Status wait_healthy(const WorkbenchSidecarState &state, WorkbenchProcessHandle &child,
                    const support::http::Client &client, const std::string &health_url,
                    const std::string &version_url, Clock::time_point deadline) {
  for (;;) {
    if (state.exiting.load()) return fail(kSidecarStartAtExit);
    auto exited = child.has_exited();
    if (!exited) return fail("failed to inspect Workbench Sidecar process: " + exited.error());
    if (*exited) return fail("Workbench Sidecar exited before becoming healthy");
    if (probe_http_ok(client, health_url, &state.exiting) &&
        probe_http_ok(client, version_url, &state.exiting))
      return ok();
    if (Clock::now() >= deadline) return fail("Workbench Sidecar did not become healthy before timeout");
    std::this_thread::sleep_for(kHealthPollInterval);
  }
}

}  // namespace

Result<bool> check_sidecar_health(const std::string &base_url, const WorkbenchPackageManifest &manifest) {
  return check_health_paths(base_url, manifest.health_path, manifest.version_path);
}

Result<StartedSidecar> start_workbench_sidecar(const WorkbenchServices &services,
                                               const SidecarLaunch &request) {
  const auto port = OSTREL_TRY(allocate_port());
  const std::string base_url = "http://127.0.0.1:" + std::to_string(port);

  platform::SpawnOptions command;
  command.program = request.entrypoint;
  command.group = platform::ProcessGroup::new_group;

  SidecarEnvironment launch;
  launch.package_dir = request.package_dir;
  launch.port = port;
  launch.runtime_home = request.runtime_home;
  launch.data_home = OSTREL_TRY(services.data_home());
  launch.avatar_log_dir = launch.data_home / "avatar";
  launch.connector_resource_dir = request.connector_resource_dir;
  launch.service_base_url = services.service_base_url;
  launch.memory_base_url = services.memory_base_url ? services.memory_base_url(request.context.account_id) : "";
  configure_workbench_sidecar_command(command, request.manifest, launch, request.context);
  if (request.context.device_session_id)
    add_device_session_env(command, OSTREL_TRY(services.data_home()), request.context);

  if (services.state->exiting.load()) return fail(kSidecarStartAtExit);
  auto spawned = platform::spawn(command);
  if (!spawned) return fail("failed to spawn Workbench Sidecar: " + spawned.error());
  auto handle = std::make_shared<WorkbenchProcessHandle>(std::move(spawned).value(), request.context.account_id,
                                                         base_url, request.context.user_token_sha256,
                                                         request.version);

  auto started = [&]() -> Status {
    auto client = OSTREL_TRY(health_client());
    const auto deadline = Clock::now() + std::chrono::seconds(request.manifest.startup_timeout_seconds);
    OSTREL_TRY(wait_healthy(*services.state, *handle, client, join_url_path(base_url, request.manifest.health_path),
                            join_url_path(base_url, request.manifest.version_path), deadline));
    return insert_managed_sidecar(*services.state, request.workbench_id, handle);
  }();
  if (!started) {
    (void)stop_workbench_process(*handle, "after startup failure");
    return fail(started.error());
  }
  return StartedSidecar{base_url, handle->pid()};
}

}  // namespace ostrel::workbench_sidecar_installer
