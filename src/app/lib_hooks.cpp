/*
 * Passes each shell callback straight to the module function that does the work and hands back its
 * result unchanged. The hooks hold no state of their own.
 */
#include "app/lib_hooks.hpp"

#include "app/windows/fullscreen_close.hpp"
#include "app/windows/html_preview.hpp"
#include "app/windows/window_controls.hpp"
#include "app/windows/window_events.hpp"

namespace ostrel::app_lib::hooks {

shell::SchemeResponse serve_preview(shell::App &app, const std::string &webview_label,
                                    const shell::SchemeRequest &request) {
  return html_preview::serve_preview(app, webview_label, request);
}

void on_page_load(shell::App &app, const shell::PageLoad &load) {
  html_preview::on_page_load(app, load);
}

void on_window_event(shell::App &app, shell::Window &window, const shell::WindowEvent &event) {
  // The app_lib qualifier is needed: the bare name would find this hook first and call it again
  // without end. The same holds for the run-event hook.
  app_lib::on_window_event(app, window, event);
}

void on_run_event(shell::App &app, const shell::RunEvent &event) {
  app_lib::on_run_event(app, event);
}

// The application argument is there for the hook's signature only; the layout needs just the
// window and the two measures.
Status align_window_controls(shell::App &, shell::Window &window, double inset,
                             double titlebar_height) {
  return window_controls::align_window_controls(window, inset, titlebar_height);
}

// Supplies the state from fullscreen_close_state(), the same accessor through which the
// HostThreads destructor stops and joins the threads.
Status observe_fullscreen_exit(shell::App &app, const std::shared_ptr<shell::Window> &window) {
  return app_lib::observe_fullscreen_exit(app, window, fullscreen_close_state());
}

}  // namespace ostrel::app_lib::hooks
