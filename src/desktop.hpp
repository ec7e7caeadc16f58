#pragma once
// Running the desktop backend from a program of its own: the restart step, and
// for test and benchmark programs an assembly on the generated configuration
// with their own additions (the product runs the application's start-up).

#include <functional>
#include <string>

#include "shell/app.hpp"
#include "shell/gtk/gtk_backend.hpp"

namespace ostrel::shell::gtk {

// Starts this program again in this process (exec of /proc/self/exe with the
// same arguments); returns only on failure, with exit status 1.
// The program's own path, as it was when the process started (read on the
// first call; call it early).
std::string executable_path_at_start();
int start_again(char **argv);

struct DesktopAssembly {
  Builder builder;
  AppConfig config;  // pre-filled from the generated configuration
  RunEventHandler on_run_event;
  GtkOptions options;  // the embedded assets and the configured policy
};

using ConfigureDesktop = std::function<Status(DesktopAssembly &)>;

// Assembles through `configure`, builds and runs; returns the exit code.
int desktop_main(char **argv, const ConfigureDesktop &configure);

}  // namespace ostrel::shell::gtk
