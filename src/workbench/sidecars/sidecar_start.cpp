#include "workbench/sidecars/sidecar_start.hpp"

#include <fmt/format.h>

#include <set>
#include <system_error>

#include "shell/runtime.hpp"
#include "support/utf8.hpp"
#include "workbench/packages/fields.hpp"
#include "workbench/packages/persist.hpp"
#include "workbench/packages/run_record.hpp"
#include "workbench/sidecars/sidecar_handle.hpp"
#include "workbench/sidecars/sidecar_health.hpp"
#include "workbench/sidecars/sidecar_launch.hpp"
#include "workbench/sidecars/sidecar_stop.hpp"
#include "workbench/sidecars/sidecar_supervision.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

using Clock = std::chrono::steady_clock;

// Polls until both probes answer, the child exits, the deadline passes or
// the application starts to exit. Between polls it holds no thread.
shell::Task<Status> wait_healthy(const WorkbenchSidecarState &state, WorkbenchProcessHandle &child,
                                 const support::http::Client &client, std::string health_url,
                                 std::string version_url, Clock::time_point deadline) {
  for (;;) {
    if (state.exiting.load()) co_return fail(kSidecarStartAtExit);
    auto exited = child.has_exited();
    if (!exited) co_return fail("failed to inspect Workbench Sidecar process: " + exited.error());
    if (*exited) co_return fail("Workbench Sidecar exited before becoming healthy");
    if (probe_http_ok(client, health_url, &state.exiting) &&
        probe_http_ok(client, version_url, &state.exiting))
      co_return ok();
    if (Clock::now() >= deadline)
      co_return fail("Workbench Sidecar did not become healthy before timeout");
    auto pause = shell::sleep_for(kHealthPollInterval);
    if (!co_await std::move(pause)) co_return fail(kSidecarStartAtExit);
  }
}

// Ports whose sidecars may still have processes: those of the handles in
// the state (an exited one included, until it is stopped) and of the run
// records on disk. A new sidecar gets none of them, so a port and the runtime
// home name one sidecar's processes (sidecar_leftovers).
std::set<std::uint16_t> ports_in_use(WorkbenchSidecarState &state, const std::filesystem::path &root) {
  std::set<std::uint16_t> ports;
  if (auto map = state.sidecars.lock(); map)
    for (const auto &[id, handle] : *map)
      if (auto port = loopback_port(handle->base_url())) ports.insert(*port);
  std::error_code error;
  std::filesystem::directory_iterator it(root / "workbenches" / "run", error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (it->path().extension() != ".json") continue;
    auto stem = support::utf8_path_text(it->path().stem());
    if (!stem || !validate_package_segment(*stem, "run.workbenchId")) continue;
    if (auto record = read_run_record(root, *stem); record && *record) ports.insert((*record)->port);
  }
  return ports;
}

Result<std::uint16_t> allocate_unused_port(WorkbenchSidecarState &state, const std::filesystem::path &root) {
  const auto taken = ports_in_use(state, root);
  auto port = OSTREL_TRY(allocate_port());
  for (int attempt = 1; taken.contains(port) && attempt < 32; ++attempt) port = OSTREL_TRY(allocate_port());
  return port;
}

// The record of a spawned sidecar, before its health wait. Just after the
// spawn the new program may not have set up its command line yet, and then
// reads as gone: the record waits until it has, or has ended. A program that
// execs another (a "#!" script) reads as gone again during that exec, which
// the record's own look at the process may meet: it is taken again. One that
// has ended is not recorded: the wait reports the exit. Between looks it
// holds no thread, and the application's exit ends it.
shell::Task<Status> record_spawned(const WorkbenchSidecarState &state, const SidecarLaunch &request,
                                   const std::string &base_url, WorkbenchProcessHandle &handle) {
  auto exited = [&] {
    auto ended = handle.has_exited();
    return ended && *ended;
  };
  auto record = [&] {
    return record_sidecar_run(request.runtime_home,
                              {request.workbench_id, request.workbench_code, request.version,
                               request.package_dir, request.manifest.entrypoint, base_url, handle.pid()});
  };
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto identity = process_identity::capture(static_cast<pid_t>(handle.pid()));
    if (!identity) co_return fail(identity.error());
    const bool late = Clock::now() >= deadline;
    if (identity->has_value() || late) {
      auto recorded = record();
      if (recorded) co_return recorded;
      if (exited()) co_return ok();
      if (late) co_return recorded;
    } else if (exited()) {
      co_return ok();
    }
    if (state.exiting.load()) co_return fail(kSidecarStartAtExit);
    auto pause = shell::sleep_for(std::chrono::milliseconds(5));
    if (!co_await std::move(pause)) co_return fail(kSidecarStartAtExit);
  }
}

// From the spawn to a healthy sidecar in the state.
shell::Task<Status> settle_spawned(const WorkbenchServices &services, const SidecarLaunch &request,
                                   const std::string &base_url,
                                   std::shared_ptr<WorkbenchProcessHandle> handle) {
  auto recording = record_spawned(*services.state, request, base_url, *handle);
  auto recorded = co_await std::move(recording);
  OSTREL_CO_TRY(std::move(recorded));
  auto client = OSTREL_CO_TRY(health_client());
  const auto deadline =
      Clock::now() + std::chrono::seconds(request.manifest.startup_timeout_seconds);
  auto healthy = wait_healthy(*services.state, *handle, client,
                              join_url_path(base_url, request.manifest.health_path),
                              join_url_path(base_url, request.manifest.version_path), deadline);
  auto health = co_await std::move(healthy);
  OSTREL_CO_TRY(std::move(health));
  co_return insert_managed_sidecar(*services.state, request.workbench_id, handle);
}

// Removes the run record of a start that failed, when it is still its own.
void clear_spawned_record(const SidecarLaunch &request, std::uint32_t pid) {
  auto record = read_run_record(request.runtime_home, request.workbench_id);
  if (record && *record && (*record)->pid == pid) (void)clear_run_record(request.runtime_home, request.workbench_id);
}

}  // namespace

Result<bool> check_sidecar_health(const std::string &base_url, const WorkbenchPackageManifest &manifest) {
  return check_health_paths(base_url, manifest.health_path, manifest.version_path);
}

shell::Task<Result<StartedSidecar>> start_workbench_sidecar(const WorkbenchServices &services,
                                                            const SidecarLaunch &request) {
  const auto port = OSTREL_CO_TRY(allocate_unused_port(*services.state, request.runtime_home));
  const std::string base_url = "http://127.0.0.1:" + std::to_string(port);

  platform::SpawnOptions command;
  command.program = request.entrypoint;
  command.group = platform::ProcessGroup::new_group;

  SidecarEnvironment launch;
  launch.package_dir = request.package_dir;
  launch.port = port;
  launch.runtime_home = request.runtime_home;
  launch.data_home = OSTREL_CO_TRY(services.data_home());
  launch.avatar_log_dir = launch.data_home / "avatar";
  launch.connector_resource_dir = request.connector_resource_dir;
  launch.service_base_url = services.service_base_url;
  if (services.memory_base_url) {
    auto lookup = services.memory_base_url(request.context.account_id);
    launch.memory_base_url = co_await std::move(lookup);
  }
  configure_workbench_sidecar_command(command, request.manifest, launch, request.context);
  if (request.context.device_session_id)
    add_device_session_env(command, OSTREL_CO_TRY(services.data_home()), request.context);

  if (services.state->exiting.load()) co_return fail(kSidecarStartAtExit);
  auto spawned = platform::spawn(command);
  if (!spawned) co_return fail("failed to spawn Workbench Sidecar: " + spawned.error());
  auto handle = std::make_shared<WorkbenchProcessHandle>(
      std::move(spawned).value(), request.context.account_id, base_url, request.context.user_token_sha256,
      request.version, SidecarTag{request.runtime_home, port});

  // Until the sidecar is in the state, any way out stops it: a failure, or
  // the run time destroying the waiting start at shutdown.
  struct Unsettled {
    const SidecarLaunch &request;
    WorkbenchProcessHandle &handle;
    bool settled = false;
    ~Unsettled() {
      if (settled) return;
      (void)stop_workbench_process(handle, "after startup failure");
      clear_spawned_record(request, handle.pid());
    }
  } unsettled{request, *handle};
  auto settle = settle_spawned(services, request, base_url, handle);
  auto started = co_await std::move(settle);
  if (!started) co_return fail(started.error());
  unsettled.settled = true;
  co_return StartedSidecar{base_url, handle->pid()};
}

}  // namespace ostrel::workbench_sidecar_installer
