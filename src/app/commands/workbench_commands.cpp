// Commands of the Workbench sidecars.

#include "app/commands/command_groups.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/reply.hpp"
#include "platform/host_target.hpp"
#include "update/desktop_updater_state.hpp"
#include "workbench/packages/install_command.hpp"
#include "workbench/packages/installed.hpp"
#include "workbench/packages/requests.hpp"
#include "workbench/sidecars/sidecar_ensure.hpp"
#include "workbench/sidecars/sidecar_install_services.hpp"
#include "workbench/sidecars/sidecar_restart_all.hpp"
#include "workbench/sidecars/sidecar_services.hpp"
#include "workbench/sidecars/sidecar_state.hpp"
#include "workbench/sidecars/sidecar_supervision.hpp"
#include "workbench/sidecars/status_listing.hpp"
#include "workbench/sidecars/status_records.hpp"

namespace ostrel::app_lib::commands {
namespace {

namespace wb = workbench_sidecar_installer;

// The running half's view of the application, with the self-updater's
// services-stopping flag when an updater is registered.
wb::WorkbenchServices services_of(shell::App &app) {
  auto *updater = app.try_state<desktop_updater::DesktopUpdater>();
  return wb::workbench_services_for(app, updater ? &updater->services_stopping : nullptr);
}

// app; `input`: WorkbenchSidecarInstallRequest; `authContext`. Answers WorkbenchSidecarResult.
shell::Task<Reply> install_workbench_sidecar(Call &call) {
  auto input = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarInstallRequest>("input"));
  auto auth = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarAuthContext>("authContext"));
  auto &app = call.app();
  const wb::StatusEmitter emit = [&app](const support::json::Value &status) {
    auto sent = app.emit(wb::kStatusEvent, status);
    (void)sent;  // a window that misses the event does not fail the install
  };
  const auto workbench = services_of(app);
  const auto services = wb::install_services_for(workbench);
  auto installing = shell::on_blocking_pool(wb::run_install_command(input, auth, services, emit));
  Result<support::json::Value> installed = fail("Workbench install task failed");
  try {
    installed = co_await std::move(installing);
  } catch (const std::exception &e) {
    log::error("app_lib", "background job of {} failed: {}", call.command(), e.what());
  }
  co_return reply(std::move(installed));
}

// The Workbench pipelines are tasks of blocking steps: on the blocking pool,
// where a wait for a lock (the store's, the bootstrap's) or a poll's pause
// holds no thread. This awaits one and answers its result as JSON.
template <class T, class ToJson>
shell::Task<Reply> answer_pipeline(shell::Task<Result<T>> pipeline, ToJson to_json) {
  auto running = shell::on_blocking_pool(std::move(pipeline));
  auto done = co_await std::move(running);
  auto result = OSTREL_CO_TRY(std::move(done));
  co_return shell::Answer::ok(to_json(result));
}

// app; `input`: WorkbenchSidecarEnsureRequest; `authContext`. Answers WorkbenchSidecarResult.
shell::Task<Reply> ensure_workbench_sidecar(Call &call) {
  auto input = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarEnsureRequest>("input"));
  auto auth = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarAuthContext>("authContext"));
  const auto services = services_of(call.app());
  auto answering =
      answer_pipeline(wb::ensure_workbench_sidecar(services, input, auth), wb::sidecar_result_json);
  co_return co_await std::move(answering);
}

// app; `input`: WorkbenchSidecarCommandRequest; `authContext`. Answers WorkbenchSidecarResult.
shell::Task<Reply> repair_workbench_sidecar(Call &call) {
  auto input = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarCommandRequest>("input"));
  auto auth = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarAuthContext>("authContext"));
  const auto services = services_of(call.app());
  auto answering =
      answer_pipeline(wb::repair_workbench_sidecar(services, input, auth), wb::sidecar_result_json);
  co_return co_await std::move(answering);
}

// app; `input`: WorkbenchSidecarCommandRequest; `authContext`. Answers WorkbenchSidecarResult.
shell::Task<Reply> restart_workbench_sidecar(Call &call) {
  auto input = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarCommandRequest>("input"));
  auto auth = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarAuthContext>("authContext"));
  const auto services = services_of(call.app());
  auto answering = answer_pipeline(wb::restart_workbench_sidecar(services, input, auth),
                                   wb::sidecar_result_json);
  co_return co_await std::move(answering);
}

// app; `authContext`. Answers {items, total, failures}.
shell::Task<Reply> restart_installed_workbench_sidecars(Call &call) {
  auto auth = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarAuthContext>("authContext"));
  const auto services = services_of(call.app());
  auto answering = answer_pipeline(wb::restart_installed_workbench_sidecars(services, auth),
                                   wb::restart_installed_json);
  co_return co_await std::move(answering);
}

// app; `input`: WorkbenchSidecarCommandRequest. Answers WorkbenchSidecarStatus.
shell::Task<Reply> stop_workbench_sidecar(Call &call) {
  auto input = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarCommandRequest>("input"));
  const auto services = services_of(call.app());
  auto answering = answer_pipeline(wb::stop_workbench_sidecar(services, input), wb::status_json);
  co_return co_await std::move(answering);
}

// app. Answers null.
Reply stop_all_workbench_sidecars(Call &call) {
  OSTREL_TRY(wb::stop_all_workbench_sidecars(call.state<wb::WorkbenchSidecarState>()));
  return shell::Answer::ok(nullptr);
}

// app. Answers {items, total}.
shell::Task<Reply> list_workbench_sidecar_status(Call &call) {
  auto job = shell::offload([services = services_of(call.app())]() -> Reply {
    return shell::Answer::ok(
        wb::status_list_json(OSTREL_TRY(wb::list_workbench_sidecar_status(services))));
  });
  co_return co_await std::move(job);
}

// No arguments. Answers {items, total}.
Reply list_installed_workbenches(Call &) { return reply(wb::list_installed_workbenches()); }

// No arguments. Answers {platform, arch} of the host this build runs on.
Reply get_workbench_host_target(Call &) {
  const auto &target = platform::host_target();
  shell::Json answer = shell::Json::object();
  answer["platform"] = target.workbench_platform;
  answer["arch"] = target.workbench_arch;
  return shell::Answer::ok(std::move(answer));
}

// `input`: WorkbenchSyncStateRequest. Answers WorkbenchInstalledView.
Reply mark_workbench_sync_state(Call &call) {
  auto input = OSTREL_TRY(call.arg<wb::WorkbenchSyncStateRequest>("input"));
  return reply(wb::mark_workbench_sync_state(input));
}

constexpr Command kCommands[] = {
    {"install_workbench_sidecar", CommandKind::Async, install_workbench_sidecar},
    {"ensure_workbench_sidecar", CommandKind::Async, ensure_workbench_sidecar},
    {"repair_workbench_sidecar", CommandKind::Async, repair_workbench_sidecar},
    {"restart_workbench_sidecar", CommandKind::Async, restart_workbench_sidecar},
    {"restart_installed_workbench_sidecars", CommandKind::Async,
     restart_installed_workbench_sidecars},
    {"stop_workbench_sidecar", CommandKind::Async, stop_workbench_sidecar},
    {"stop_all_workbench_sidecars", CommandKind::Sync, stop_all_workbench_sidecars},
    {"list_workbench_sidecar_status", CommandKind::Async, list_workbench_sidecar_status},
    {"list_installed_workbenches", CommandKind::Sync, list_installed_workbenches},
    {"get_workbench_host_target", CommandKind::Sync, get_workbench_host_target},
    {"mark_workbench_sync_state", CommandKind::Sync, mark_workbench_sync_state},
};

}  // namespace

std::span<const Command> workbench_commands() { return kCommands; }

}  // namespace ostrel::app_lib::commands
