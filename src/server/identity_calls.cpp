/*
 * Sends one DELETE or POST to the identity path of an account's local server and turns the status
 * of the reply into JSON null or a branded message. Each call first awaits the bootstrap for the
 * account, because its result supplies the address and headers that local_request uses; a failed
 * bootstrap ends the call there. The HTTP exchange then runs in an offloaded job that the
 * coroutine awaits.
 */
#include "server/identity_calls.hpp"

#include "product/service_environment.hpp"
#include "server/local_http.hpp"
#include "server/messages.hpp"
#include "shell/runtime.hpp"

namespace ostrel::veltan_server {
namespace json = support::json;

namespace {

constexpr std::string_view kIdentityPath = "/veltan-server/v1/identity";

// Gives null both for a value that is not an object and for a missing key, so callers test one
// pointer. It points into `value` and must not outlive it.
const json::Value *member(const json::Value &value, const char *key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

shell::Task<Result<json::Value>> veltan_server_logout(ServerHost host, std::string account_id) {
  auto bootstrapped = co_await run_bootstrap_task(host, account_id, std::nullopt);
  auto connection = OSTREL_CO_TRY(std::move(bootstrapped));
  // The job holds references to locals of this coroutine, so it has to be awaited before the
  // coroutine returns.
  auto job = shell::offload([&]() -> Result<json::Value> {
    auto client = local_client(kLogoutTimeout);
    if (!client) return fail(branded("Cannot initialize {displayName} host client"));
    auto status =
        send_for_status(client.value(), local_request("DELETE", connection.server, kIdentityPath));
    if (!status) return fail(branded("{displayName} identity service is unavailable"));
    if (!is_success(status.value()))
      return fail(branded("{displayName} could not clear this login"));
    return json::Value(nullptr);
  });
  co_return co_await std::move(job);
}

shell::Task<Result<json::Value>> veltan_server_import_session(ServerHost host,
                                                              json::Value session) {
  const json::Value *account = member(session, "accountId");
  if (account == nullptr || !account->is_string())
    co_return fail(branded("Missing {displayName} account"));
  // Checked ahead of the bootstrap, so a session of another environment starts nothing and is not
  // sent.
  const json::Value *environment = member(session, "environment");
  if (environment == nullptr || !environment->is_string() ||
      environment->get_ref<const std::string &>() != service_environment::BUILD_ENVIRONMENT)
    co_return fail(branded("{displayName} identity environment mismatch"));

  auto bootstrapped = co_await run_bootstrap_task(host, account->get<std::string>(), std::nullopt);
  auto connection = OSTREL_CO_TRY(std::move(bootstrapped));
  auto job = shell::offload([&]() -> Result<json::Value> {
    auto client = local_client(kImportTimeout);
    if (!client) return fail(branded("Cannot initialize {displayName} host client"));
    auto request = local_request("POST", connection.server, kIdentityPath);
    request.headers.push_back({"content-type", "application/json"});
    request.body = json::write_compact(session);
    auto status = send_for_status(client.value(), request);
    if (!status) return fail(branded("{displayName} identity service is unavailable"));
    if (!is_success(status.value()))
      return fail(branded("{displayName} could not validate and save this login"));
    return json::Value(nullptr);
  });
  co_return co_await std::move(job);
}

}  // namespace ostrel::veltan_server
