#include "app/lib_hooks.hpp"

// Until the window, preview and titlebar modules are part of the build these
// do nothing and report success: there is no titlebar layout to run, no close
// state to observe and no preview that could be served.

namespace ostrel::app_lib::hooks {

shell::SchemeResponse serve_preview(shell::App &, const std::string &,
                                    const shell::SchemeRequest &) {
  shell::SchemeResponse response;
  response.status = 404;  // no preview is ever registered yet
  return response;
}

void on_page_load(shell::App &, const shell::PageLoad &) {}

void on_window_event(shell::App &, shell::Window &, const shell::WindowEvent &) {}

void on_run_event(shell::App &, const shell::RunEvent &) {}

Status align_window_controls(shell::App &, shell::Window &, double, double) { return ok(); }

Status observe_fullscreen_exit(shell::App &, const std::shared_ptr<shell::Window> &) {
  return ok();
}

}  // namespace ostrel::app_lib::hooks
