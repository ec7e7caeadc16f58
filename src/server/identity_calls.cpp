#include "server/identity_calls.hpp"

#include "app/service_environment.hpp"
#include "server/local_http.hpp"
#include "server/messages.hpp"

namespace ostrel::veltan_server {
namespace json = support::json;

namespace {

constexpr std::string_view kIdentityPath = "/veltan-server/v1/identity";

const json::Value *member(const json::Value &value, const char *key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

Result<json::Value> veltan_server_logout(const ServerHost &host, const std::string &account_id) {
  auto connection = OSTREL_TRY(run_bootstrap_task(host, account_id, std::nullopt));
  auto client = local_client(kLogoutTimeout);
  if (!client) return fail(branded("Cannot initialize {displayName} host client"));
  auto status =
      send_for_status(client.value(), local_request("DELETE", connection.server, kIdentityPath));
  if (!status) return fail(branded("{displayName} identity service is unavailable"));
  if (!is_success(status.value())) return fail(branded("{displayName} could not clear this login"));
  return json::Value(nullptr);
}

Result<json::Value> veltan_server_import_session(const ServerHost &host,
                                                 const json::Value &session) {
  const json::Value *account = member(session, "accountId");
  if (account == nullptr || !account->is_string())
    return fail(branded("Missing {displayName} account"));
  const json::Value *environment = member(session, "environment");
  if (environment == nullptr || !environment->is_string() ||
      environment->get_ref<const std::string &>() != service_environment::BUILD_ENVIRONMENT)
    return fail(branded("{displayName} identity environment mismatch"));

  auto connection = OSTREL_TRY(run_bootstrap_task(host, account->get<std::string>(), std::nullopt));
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
}

}  // namespace ostrel::veltan_server
