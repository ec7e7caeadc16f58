#pragma once
// The desktop program: the application from the generated configuration on
// the GTK backend. The application's own assembly plugs in through one
// function, which receives the builder before the build.

#include <functional>

#include "app/app_config.hpp"
#include "shell/app.hpp"
#include "shell/gtk/gtk_backend.hpp"

namespace ostrel::shell::gtk {

struct DesktopAssembly {
  Builder builder;
  AppConfig config;  // pre-filled from the generated configuration
  RunEventHandler on_run_event;
  GtkOptions options;  // the embedded assets and the configured policy
};

using ConfigureDesktop = std::function<Status(DesktopAssembly &)>;

// The shell's window settings for a configured window.
WindowConfig window_config(const app_config::WindowConfig &window);
// The shell's application settings and the backend's options from the generated configuration.
AppConfig app_config_of(const app_config::AppConfiguration &config);

// Assembles, builds and runs; returns the exit code. A restart starts the
// program again in this process (exec).
int desktop_main(int argc, char **argv, const ConfigureDesktop &configure);

}  // namespace ostrel::shell::gtk
