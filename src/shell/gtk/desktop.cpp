/*
 * Turns the generated configuration into a running application and its exit code. Settings are
 * copied into a DesktopAssembly, the configure hook may change them, and then the options go to
 * the backend and the rest to the builder. When the run ends through a restart, the process
 * replaces itself with a fresh copy.
 */
#include "shell/gtk/desktop.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ostrel::shell::gtk {

WindowConfig window_config(const app_config::WindowConfig &w) {
  WindowConfig out;
  out.label = w.label;
  out.url = w.url;
  out.title = w.title;
  // The casts cut a fractional size toward zero, so 800.5 would become 800.
  out.width = static_cast<int>(w.inner_size.width);
  out.height = static_cast<int>(w.inner_size.height);
  // Without a configured minimum, the defaults of the shell's WindowConfig stay in place.
  if (w.min_inner_size) {
    out.min_width = static_cast<int>(w.min_inner_size->width);
    out.min_height = static_cast<int>(w.min_inner_size->height);
  }
  out.center = w.center;
  out.visible = w.visible;
  out.create_at_start = w.create;
  return out;
}

AppConfig app_config_of(const app_config::AppConfiguration &config) {
  AppConfig out;
  out.identifier = config.identity.identifier;
  out.product_name = config.identity.product_name;
  out.version = config.identity.version;
  for (const auto &w : config.app.windows) out.windows.push_back(window_config(w));
  return out;
}

int desktop_main(int argc, char **argv, const ConfigureDesktop &configure) {
  (void)argc;
  DesktopAssembly assembly;
  try {
    auto generated = app_config::build();
    assembly.config = app_config_of(generated.config);
    assembly.options.content_security_policy = generated.config.app.security.csp;
  } catch (const app_config::ConfigurationPanic &e) {
    std::fprintf(stderr, "the generated configuration panicked during creation: %s\n", e.what());
    return 101;
  }
  if (configure) {
    // The hook must run before the moves below, since changes to the options or the configuration
    // would not reach the backend or the build afterwards.
    if (auto status = configure(assembly); !status) {
      std::fprintf(stderr, "ostrel-desktop: %s\n", status.error().c_str());
      return 1;
    }
  }
  auto backend = std::make_shared<GtkBackend>(std::move(assembly.options));
  auto built = assembly.builder.build(std::move(assembly.config), backend);
  if (!built) {
    std::fprintf(stderr, "error while building the application: %s\n", built.error().c_str());
    return 1;
  }
  int code = 0;
  {
    // The inner scope destroys the application before the backend is released and the program is
    // replaced.
    std::unique_ptr<App> app = std::move(*built);
    code = app->run(std::move(assembly.on_run_event));
    app->runtime().shutdown();
  }
  if (!backend->restart_requested()) return code;
  backend.reset();
  // A successful exec discards unflushed stdio buffers and does not return, so the lines after it
  // run only on failure.
  std::fflush(nullptr);
  ::execv("/proc/self/exe", argv);
  std::fprintf(stderr, "cannot restart: %s\n", std::strerror(errno));
  return 1;
}

}  // namespace ostrel::shell::gtk
