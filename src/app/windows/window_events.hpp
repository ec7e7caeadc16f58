#pragma once
// The window-event hook and the run-event callback: closing "main" hides it
// (leaving fullscreen first when needed), a destroyed window drops its
// previews, a reopen brings "main" back, and the exit stops the Workbench
// sidecars. Every failure is logged at Warn and absorbed.

#include <functional>

#include "app/windows/fullscreen_close.hpp"
#include "shell/app.hpp"

namespace ostrel::app_lib {

// What the run events need of other subsystems.
struct RunEventServices {
  // Stops every Workbench sidecar; the error text on failure.
  std::function<Status(shell::App &)> stop_all_workbench_sidecars;
  // Whether an update install has stopped the services or is installing.
  std::function<bool(shell::App &)> update_install_running;
};
// The services of this build.
RunEventServices default_run_event_services();

void on_window_event(shell::App &app, shell::Window &window, const shell::WindowEvent &event);
void on_window_event(shell::App &app, shell::Window &window, const shell::WindowEvent &event,
                     FullscreenCloseState &state);

void on_run_event(shell::App &app, const shell::RunEvent &event);
void on_run_event(shell::App &app, const shell::RunEvent &event, FullscreenCloseState &state,
                  const RunEventServices &services);

void reopen_main_window(shell::App &app, const RunEventServices &services);
void stop_sidecars_on_exit(shell::App &app, const RunEventServices &services);

}  // namespace ostrel::app_lib
