#include "product/server_homes.hpp"
#include "product/service_environment.hpp"
#include "server/access_token.hpp"
#include "server/server_host_app.hpp"
#include "shell/app.hpp"
#include "workbench/sidecars/sidecar_launch.hpp"
#include "workbench/sidecars/sidecar_memory.hpp"
#include "workbench/sidecars/sidecar_services.hpp"
#include "workbench/sidecars/status_records.hpp"

namespace ostrel::workbench_sidecar_installer {

WorkbenchServices workbench_services_for(shell::App &app,
                                         const std::atomic<bool> *services_stopping) {
  WorkbenchServices services;
  services.state = &app.state<WorkbenchSidecarState>();
  services.emit_status = [&app](const support::json::Value &status) {
    emit_workbench_sidecar_status(app, status);
  };
  services.services_stopping = services_stopping;
  services.store = [] { return runtime_control_store::RuntimeControlStore::from_env(); };
  services.data_home = [] { return veltan_server::data_home(); };
  services.connector_resource_dir = [&app](const runtime_control_store::RuntimeControlStore &store) {
    return resolve_connector_resource_dir(app, store);
  };
  const auto host = veltan_server::server_host_for(app, services.services_stopping);
  services.memory_base_url = [host](const std::string &account_id) {
    return sidecar_memory_base_url(host, account_id);
  };
  services.access_token = [host](const std::string &account_id) {
    return veltan_server::access_token(host, account_id, std::nullopt, false);
  };
  services.service_base_url = service_environment::endpoints().service;
  return services;
}

}  // namespace ostrel::workbench_sidecar_installer
