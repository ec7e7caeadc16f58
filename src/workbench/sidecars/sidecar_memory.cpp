#include "workbench/sidecars/sidecar_memory.hpp"

#include "server/connection.hpp"
#include "shell/task.hpp"
#include "support/http/client.hpp"
#include "support/log.hpp"
#include "workbench/sidecars/sidecar_handle.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

Result<std::string> memory_origin(const veltan_server::ServerHost &host, const std::string &account_id) {
  // Called inside the start's blocking job: the bootstrap runs right here.
  auto connection = OSTREL_TRY(
      shell::run_inline(veltan_server::run_bootstrap_task(host, account_id, std::nullopt)));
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

}  // namespace

std::string sidecar_memory_base_url(const veltan_server::ServerHost &host, const std::string &account_id) {
  auto origin = memory_origin(host, account_id);
  if (origin) return *origin;
  log::warn(kLogTarget, "Memory configuration unavailable; starting Avatar without a Memory endpoint");
  return "";
}

}  // namespace ostrel::workbench_sidecar_installer
