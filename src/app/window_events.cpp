/*
 * Reacts to window and application events. The shorter overloads supply the process-wide close
 * state and the default services, then forward to the ones that take them as arguments. A close
 * request of the main window turns into a hide, at once or through the fullscreen close sequence;
 * a reopen cancels that sequence before it shows the window again, and an exit stops the sidecars.
 * Failed window calls are logged and go no further.
 */
#include "app/window_events.hpp"

#include "app/html_preview.hpp"
#include "support/log.hpp"
#include "update/desktop_updater_state.hpp"
#include "workbench/sidecar_state.hpp"
#include "workbench/sidecar_supervision.hpp"

namespace ostrel::app_lib {
namespace {

constexpr std::string_view kTarget = "app_lib";
constexpr std::string_view kMainLabel = "main";

void close_main(shell::App &app, shell::Window &window, const shell::WindowEvent &event,
                FullscreenCloseState &state) {
  // Prevented before any return below, so a second request during a pending close does not destroy
  // the window either; the pending steps go on to hide it.
  event.prevent_close();
  if (fullscreen_close_stage(state) != FullscreenCloseStage::Idle) return;

  // A failed query counts as not fullscreen, so the close still takes the direct hide below.
  bool fullscreen = false;
  if (auto answer = window.is_fullscreen(); answer)
    fullscreen = *answer;
  else
    log::warn(kTarget, "failed to read main window fullscreen state on close: {}", answer.error());

  // The delayed steps of a close from fullscreen need a handle that outlives this event.
  std::shared_ptr<shell::Window> handle =
      fullscreen ? app.get_webview_window(window.label()) : nullptr;
  // The lookup goes by label, so the result is compared with the window that sent the event. A
  // missing or different one falls through to the direct hide.
  if (handle && handle.get() == &window) {
    close_from_fullscreen(state, main_window_handle(app, std::move(handle)));
    return;
  }
  if (auto hidden = window.hide(); !hidden)
    log::warn(kTarget, "failed to hide main window on close: {}", hidden.error());
}

Status stop_all_sidecars(shell::App &app) {
  auto *state = app.try_state<workbench_sidecar_installer::WorkbenchSidecarState>();
  // The state is managed in the setup hook, so an exit before that point finds none and has
  // nothing to stop.
  if (!state) return ok();
  return workbench_sidecar_installer::stop_all_workbench_sidecars_on_exit(*state);
}

bool update_install_running(shell::App &app) {
  auto *updater = app.try_state<desktop_updater::DesktopUpdater>();
  // Either flag is enough: stopping services and installing are tracked separately. Without a
  // managed updater the answer is false.
  return updater && (updater->services_stopping.load() || updater->installing.load());
}

}  // namespace

RunEventServices default_run_event_services() {
  return RunEventServices{stop_all_sidecars, update_install_running};
}

void on_window_event(shell::App &app, shell::Window &window, const shell::WindowEvent &event) {
  on_window_event(app, window, event, fullscreen_close_state());
}

void on_window_event(shell::App &app, shell::Window &window, const shell::WindowEvent &event,
                     FullscreenCloseState &state) {
  switch (event.kind()) {
    case shell::WindowEventKind::Destroyed:
      // Previews are released by window label, and on destruction rather than on a close request,
      // since a close may be prevented, as it is for the main window.
      html_preview::release_window_previews(app.state<html_preview::HtmlPreviews>(),
                                            window.label());
      return;
    case shell::WindowEventKind::CloseRequested:
      // Requests of other windows are not prevented here.
      if (window.label() == kMainLabel) close_main(app, window, event, state);
      return;
    case shell::WindowEventKind::FullscreenChanged:
      return;
  }
}

void on_run_event(shell::App &app, const shell::RunEvent &event) {
  // Built on the first event and kept for later ones.
  static const RunEventServices services = default_run_event_services();
  on_run_event(app, event, fullscreen_close_state(), services);
}

void on_run_event(shell::App &app, const shell::RunEvent &event, FullscreenCloseState &state,
                  const RunEventServices &services) {
  switch (event.kind()) {
    case shell::RunEventKind::Exit:
      stop_sidecars_on_exit(app, services);
      return;
    case shell::RunEventKind::ExitRequested:
      return;
    case shell::RunEventKind::Reopen:
      // Even when the reopen then does nothing, no older close step may act.
      cancel_fullscreen_close(state);
      reopen_main_window(app, services);
      return;
  }
}

void reopen_main_window(shell::App &app, const RunEventServices &services) {
  // An empty function counts as no install running. During an install the window stays as it is.
  if (services.update_install_running && services.update_install_running(app)) return;
  auto window = app.get_webview_window(std::string(kMainLabel));
  if (!window) {
    log::warn(kTarget, "failed to reopen main window: window not found");
    return;
  }
  // The three calls are independent: a failure is logged and the next one is still tried, so a
  // window that could not be unminimized may yet get the focus.
  if (auto shown = window->show(); !shown)
    log::warn(kTarget, "failed to show main window on app reopen: {}", shown.error());
  if (auto restored = window->unminimize(); !restored)
    log::warn(kTarget, "failed to unminimize main window on app reopen: {}", restored.error());
  if (auto focused = window->set_focus(); !focused)
    log::warn(kTarget, "failed to focus main window on app reopen: {}", focused.error());
}

void stop_sidecars_on_exit(shell::App &app, const RunEventServices &services) {
  // An empty function means there is nothing to stop.
  if (!services.stop_all_workbench_sidecars) return;
  if (auto stopped = services.stop_all_workbench_sidecars(app); !stopped)
    log::warn(kTarget, "failed to stop Workbench Sidecar on app exit: {}", stopped.error());
}

}  // namespace ostrel::app_lib
