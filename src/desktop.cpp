/*
 * Assembles, builds and runs the desktop application and turns the outcome into an exit code. The
 * assembly is filled from the generated configuration before the caller's function may change it,
 * and only then are its parts moved into the backend and the builder.
 */
#include "desktop.hpp"

#include <csignal>
#include <cstdio>

#include "app/config/asset_protocol.hpp"
#include "app/startup.hpp"

namespace ostrel::shell::gtk {

GtkOptions desktop_options(DesktopPages pages) {
  return GtkOptions{[pages = std::move(pages)](std::string_view path) {
    auto asset = embedded_assets::serve_asset(pages.assets, path, pages.content_security_policy);
    SchemeResponse response;
    response.status = asset.status;
    response.headers = std::move(asset.headers);
    response.body.assign(asset.body.begin(), asset.body.end());
    return response;
  }};
}

int desktop_main(char **argv, const ConfigureDesktop &configure) {
  // Writing to a pipe or socket whose reader is gone then fails with EPIPE instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  DesktopAssembly assembly;
  auto generated = app_lib::build_generated_config();
  assembly.config = app_lib::shell_config(generated);
  assembly.options.content_security_policy = generated.config.app.security.csp;
  if (configure) {
    if (auto status = configure(assembly); !status) {
      std::fprintf(stderr, "%s\n", status.error().c_str());
      return 1;
    }
  }
  auto backend = std::make_shared<GtkBackend>(desktop_options(std::move(assembly.options)));
  auto built = assembly.builder.build(std::move(assembly.config), backend);
  if (!built) {
    std::fprintf(stderr, "error while building the application: %s\n", built.error().c_str());
    return 1;
  }
  int code = 0;
  {
    // This scope destroys the application before a restart is considered; the backend, held
    // separately, can still be asked afterwards.
    std::unique_ptr<App> app = std::move(*built);
    code = app->run(std::move(assembly.on_run_event));
  }
  if (backend->restart_requested()) return start_again(argv);
  return code;
}

}  // namespace ostrel::shell::gtk
