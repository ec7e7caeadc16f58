#include "network/network_commands.hpp"

#include "network/system_proxy_source.hpp"
#include "product/server_homes.hpp"
#include "product/server_sync_commands.hpp"
#include "server/bootstrap.hpp"
#include "server/server_host_app.hpp"
#include "server/update_services.hpp"
#include "update/desktop_updater_state.hpp"

namespace ostrel::network_proxy {
namespace {

class LocalServers : public PreparedServices {
 public:
  explicit LocalServers(update_services::UpdateServices services) : services_(std::move(services)) {}
  Status stop() override { return services_.stop(); }
  Status recover() override { return services_.recover(); }

 private:
  update_services::UpdateServices services_;
};

}  // namespace

Result<support::json::Value> proxy_get_command() {
  return proxy_get(veltan_server::data_home(), desktop_proxy_source());
}

SaveContext save_context(shell::App &app) {
  auto *updater = app.try_state<desktop_updater::DesktopUpdater>();
  const std::atomic<bool> *stopping = updater != nullptr ? &updater->services_stopping : nullptr;
  auto host = std::make_shared<veltan_server::ServerHost>(veltan_server::server_host_for(app, stopping));
  SaveContext context;
  context.lifecycle_lock = &veltan_server::lifecycle_lock();
  context.services_stopping = stopping;
  context.server_home = [host] { return host->server_home(); };
  context.prepare = [host]() -> Result<std::unique_ptr<PreparedServices>> {
    auto services = OSTREL_TRY(update_services::UpdateServices::prepare(*host));
    return std::unique_ptr<PreparedServices>(std::make_unique<LocalServers>(std::move(services)));
  };
  context.system_source = desktop_proxy_source();
  return context;
}

Result<ProxyEnv> proxy_test_resolve(const ProxySettings &settings) {
  return resolve(settings, desktop_proxy_source());
}

Result<support::json::Value> proxy_test_command(const ProxyEnv &env) {
  ProxyTestTarget target;
  target.service_url = veltan_server::effective_endpoints().service;
  return test_result_json(OSTREL_TRY(proxy_test_request(env, target)));
}

}  // namespace ostrel::network_proxy

namespace ostrel::gateway_account {

shell::Answer to_answer(const GatewayResult<support::json::Value> &result) {
  if (!result) return shell::Answer::error(result.error().to_json());
  return shell::Answer::ok(result.value());
}

shell::Answer to_answer(const GatewayResult<std::monostate> &result) {
  if (!result) return shell::Answer::error(result.error().to_json());
  return shell::Answer::ok(nullptr);
}

}  // namespace ostrel::gateway_account
