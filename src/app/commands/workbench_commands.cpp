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
  auto emit = [&app](const support::json::Value &status) {
    auto sent = app.emit(wb::kStatusEvent, status);
    (void)sent;  // a window that misses the event does not fail the install
  };
  auto services = wb::install_services_for(services_of(app));
  auto job = call.blocking(
      [input = std::move(input), auth = std::move(auth), emit, services = std::move(services)] {
        return wb::run_install_command(input, auth, services, emit);
      },
      "Workbench install task failed");
  co_return reply(co_await std::move(job));
}

// app; `input`: WorkbenchSidecarEnsureRequest; `authContext`. Answers WorkbenchSidecarResult.
shell::Task<Reply> ensure_workbench_sidecar(Call &call) {
  auto input = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarEnsureRequest>("input"));
  auto auth = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarAuthContext>("authContext"));
  auto job = shell::offload([services = services_of(call.app()), input = std::move(input),
                             auth = std::move(auth)]() -> Reply {
    return shell::Answer::ok(
        wb::sidecar_result_json(OSTREL_TRY(wb::ensure_workbench_sidecar(services, input, auth))));
  });
  co_return co_await std::move(job);
}

// app; `input`: WorkbenchSidecarCommandRequest; `authContext`. Answers WorkbenchSidecarResult.
shell::Task<Reply> repair_workbench_sidecar(Call &call) {
  auto input = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarCommandRequest>("input"));
  auto auth = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarAuthContext>("authContext"));
  auto job = shell::offload([services = services_of(call.app()), input = std::move(input),
                             auth = std::move(auth)]() -> Reply {
    return shell::Answer::ok(
        wb::sidecar_result_json(OSTREL_TRY(wb::repair_workbench_sidecar(services, input, auth))));
  });
  co_return co_await std::move(job);
}

// app; `input`: WorkbenchSidecarCommandRequest; `authContext`. Answers WorkbenchSidecarResult.
shell::Task<Reply> restart_workbench_sidecar(Call &call) {
  auto input = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarCommandRequest>("input"));
  auto auth = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarAuthContext>("authContext"));
  auto job = shell::offload([services = services_of(call.app()), input = std::move(input),
                             auth = std::move(auth)]() -> Reply {
    return shell::Answer::ok(
        wb::sidecar_result_json(OSTREL_TRY(wb::restart_workbench_sidecar(services, input, auth))));
  });
  co_return co_await std::move(job);
}

// app; `authContext`. Answers {items, total, failures}.
shell::Task<Reply> restart_installed_workbench_sidecars(Call &call) {
  auto auth = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarAuthContext>("authContext"));
  auto job =
      shell::offload([services = services_of(call.app()), auth = std::move(auth)]() -> Reply {
        return shell::Answer::ok(wb::restart_installed_json(
            OSTREL_TRY(wb::restart_installed_workbench_sidecars(services, auth))));
      });
  co_return co_await std::move(job);
}

// app; `input`: WorkbenchSidecarCommandRequest. Answers WorkbenchSidecarStatus.
shell::Task<Reply> stop_workbench_sidecar(Call &call) {
  auto input = OSTREL_CO_TRY(call.arg<wb::WorkbenchSidecarCommandRequest>("input"));
  auto job =
      shell::offload([services = services_of(call.app()), input = std::move(input)]() -> Reply {
        return shell::Answer::ok(
            wb::status_json(OSTREL_TRY(wb::stop_workbench_sidecar(services, input))));
      });
  co_return co_await std::move(job);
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
