/*
 * Fills a ServerHost from the running application, leaving its worker at the default; the
 * directories are looked up on each call, not here.
 */
#include "server/server_host_app.hpp"

#include "product/server_homes.hpp"
#include "shell/paths.hpp"

namespace ostrel::veltan_server {

ServerHost server_host_for(shell::App &app, const std::atomic<bool> *services_stopping) {
  ServerHost host;
  // Holds the app by reference, so the returned host must not be used after the app is gone.
  host.resource_dir = [&app] { return app.paths().resource_dir(); };
  host.server_home = [] {
    return server_home([]() -> std::optional<std::filesystem::path> {
      auto home = shell::home_dir();
      if (!home) return std::nullopt;
      return *home;
    });
  };
  host.services_stopping = services_stopping;
  host.settings = default_bootstrap_settings();
  return host;
}

}  // namespace ostrel::veltan_server
