#pragma once
// The application on the desktop backend: its pages served through the asset
// protocol, and for test and benchmark programs an assembly on the generated
// configuration with their own additions (the product runs the application's
// start-up). Declared in the backend's namespace, where those programs look.

#include <functional>
#include <string>

#include "app/config/embedded_assets.hpp"
#include "shell/app.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/restart.hpp"

namespace ostrel::shell::gtk {

// The application's own pages and the policy they are served with.
struct DesktopPages {
  embedded_assets::AssetSource assets;
  std::string content_security_policy;  // served, with hashes and nonces, on every page
};

// The backend's options: the app scheme answered from these pages.
GtkOptions desktop_options(DesktopPages pages);

struct DesktopAssembly {
  Builder builder;
  AppConfig config;  // pre-filled from the generated configuration
  RunEventHandler on_run_event;
  DesktopPages options;  // the embedded assets and the configured policy
};

using ConfigureDesktop = std::function<Status(DesktopAssembly &)>;

// Assembles through `configure`, builds and runs; returns the exit code.
int desktop_main(char **argv, const ConfigureDesktop &configure);

}  // namespace ostrel::shell::gtk
