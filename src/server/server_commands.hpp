#pragma once
// Bodies of the local server commands that run the bootstrap:
// `veltan_server_bootstrap`, `veltan_server_business_connection` and
// `veltan_server_retry_engine`. Each answers the connection record in the web
// interface's form, or rejects with a plain text.

#include <chrono>
#include <optional>
#include <string>

#include "server/server_host.hpp"
#include "support/json.hpp"

namespace ostrel::veltan_server {

inline constexpr std::chrono::milliseconds kEngineRestartTimeout{45'000};

Result<support::json::Value> veltan_server_bootstrap(const ServerHost &host,
                                                     const std::string &account_id,
                                                     const std::optional<std::string> &directory);

// No readiness check: the record as the server gave it.
Result<support::json::Value> veltan_server_business_connection(const ServerHost &host,
                                                               const std::string &account_id);

Result<support::json::Value> veltan_server_retry_engine(const ServerHost &host,
                                                        const std::string &account_id);

}  // namespace ostrel::veltan_server
