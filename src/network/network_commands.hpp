#pragma once
// The network, login and gateway commands' view of the running application:
// the data homes, the lifecycle lock, the update flag, the local services,
// the desktop's proxy source and the build's endpoints.

#include "network/desktop_login.hpp"
#include "network/gateway_account.hpp"
#include "network/proxy_commands.hpp"
#include "shell/app.hpp"

namespace ostrel::network_proxy {

// Body of `veltan_network_proxy_get` (blocking).
Result<support::json::Value> proxy_get_command();

// What `veltan_network_proxy_save` needs of the application.
SaveContext save_context(shell::App &app);

// The resolution half of `veltan_network_proxy_test` (blocking).
Result<ProxyEnv> proxy_test_resolve(const ProxySettings &settings);

// The request half of `veltan_network_proxy_test`, to the build's service URL.
Result<support::json::Value> proxy_test_command(const ProxyEnv &env);

}  // namespace ostrel::network_proxy

namespace ostrel::gateway_account {

// A command's answer: the JSON value, or the error object.
shell::Answer to_answer(const GatewayResult<support::json::Value> &result);
shell::Answer to_answer(const GatewayResult<std::monostate> &result);

}  // namespace ostrel::gateway_account
