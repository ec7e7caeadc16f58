#include "workbench/sidecars/sidecar_memory.hpp"

#include "server/connection.hpp"
#include "shell/runtime.hpp"
#include "support/http/client.hpp"
#include "support/log.hpp"
#include "workbench/sidecars/sidecar_handle.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

// The service configuration's memory origin, over the server connection.
Result<std::string> fetch_memory_origin(const veltan_server::BootstrapConnection &connection) {
  const std::string *authorization = nullptr;
  for (const auto &[name, value] : connection.server.headers)
    if (name == "authorization") authorization = &value;
  if (!authorization) return fail("the server connection has no authorization header");

  support::http::ClientConfig config;
  config.timeout = kServiceConfigTimeout;
  config.proxy.mode = support::http::ProxyMode::None;
  config.redirects.follow = false;
  auto client = OSTREL_TRY(support::http::Client::create(std::move(config)).to_result());
  support::http::Request request;
  request.url = veltan_server::join_local_url(connection.server.base_url, "/veltan-server/v1/service-config");
  request.headers.push_back({"authorization", *authorization});
  request.max_body_bytes = 1024 * 1024;
  auto response = OSTREL_TRY(client.send(request).to_result());
  if (response.status < 200 || response.status > 299) return fail("service configuration status is not 2xx");
  auto configuration = OSTREL_TRY(veltan_server::parse_memory_service_configuration(response.body));
  if (configuration.status != "ready") return fail("memory service is not ready");
  if (!configuration.memory_base_url) return fail("memory_configuration_unavailable");
  return veltan_server::validated_memory_origin(*configuration.memory_base_url);
}

shell::Task<Result<std::string>> memory_origin(veltan_server::ServerHost host,
                                               std::string account_id) {
  auto bootstrap =
      veltan_server::run_bootstrap_task(std::move(host), std::move(account_id), std::nullopt);
  auto bootstrapped = co_await std::move(bootstrap);
  auto connection = OSTREL_CO_TRY(std::move(bootstrapped));
  auto fetch = shell::offload([&connection] { return fetch_memory_origin(connection); });
  co_return co_await std::move(fetch);
}

}  // namespace

shell::Task<std::string> sidecar_memory_base_url(veltan_server::ServerHost host,
                                                 std::string account_id) {
  auto lookup = memory_origin(std::move(host), std::move(account_id));
  auto origin = co_await std::move(lookup);
  if (origin) co_return std::move(*origin);
  log::warn(kLogTarget, "Memory configuration unavailable; starting Avatar without a Memory endpoint");
  co_return std::string();
}

}  // namespace ostrel::workbench_sidecar_installer
