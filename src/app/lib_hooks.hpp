#pragma once
// The handlers that start-up installs for the preview scheme, page loads,
// window events, run events, and the two setup steps on the main window.
// Each calls the function of the module that owns the behaviour.

#include <memory>
#include <string>

#include "shell/app.hpp"

namespace ostrel::app_lib::hooks {

// Handler of the "veltan-preview" scheme; answers before it returns.
shell::SchemeResponse serve_preview(shell::App &app, const std::string &webview_label,
                                    const shell::SchemeRequest &request);
void on_page_load(shell::App &app, const shell::PageLoad &load);
void on_window_event(shell::App &app, shell::Window &window, const shell::WindowEvent &event);
void on_run_event(shell::App &app, const shell::RunEvent &event);

// Lays out a window's titlebar controls; the error text on failure.
Status align_window_controls(shell::App &app, shell::Window &window, double inset,
                             double titlebar_height);
// Registers the observer of the main window's fullscreen exit; the shell's error on failure.
Status observe_fullscreen_exit(shell::App &app, const std::shared_ptr<shell::Window> &window);

}  // namespace ostrel::app_lib::hooks
