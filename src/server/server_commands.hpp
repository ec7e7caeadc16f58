#pragma once
// Bodies of the local server commands that run the bootstrap:
// `veltan_server_bootstrap`, `veltan_server_business_connection` and
// `veltan_server_retry_engine`. Each answers the connection record in the web
// interface's form, or rejects with a plain text.

#include <chrono>
#include <optional>
#include <string>

#include "server/server_host.hpp"
#include "shell/task.hpp"
#include "support/json/json.hpp"

namespace ostrel::veltan_server {

inline constexpr std::chrono::milliseconds kEngineRestartTimeout{45'000};

shell::Task<Result<support::json::Value>> veltan_server_bootstrap(
    ServerHost host, std::string account_id, std::optional<std::string> directory);

// No readiness check: the record as the server gave it.
shell::Task<Result<support::json::Value>> veltan_server_business_connection(ServerHost host,
                                                                            std::string account_id);

shell::Task<Result<support::json::Value>> veltan_server_retry_engine(ServerHost host,
                                                                     std::string account_id);

}  // namespace ostrel::veltan_server
