#pragma once
// Sign-in identity calls: sign the local server out of an account, or hand it
// a session from the browser login. Both bootstrap the account's server first
// and answer null on success.

#include <chrono>
#include <string>

#include "server/server_host.hpp"
#include "shell/task.hpp"
#include "support/json/json.hpp"

namespace ostrel::veltan_server {

inline constexpr std::chrono::milliseconds kLogoutTimeout{20'000};
inline constexpr std::chrono::milliseconds kImportTimeout{35'000};

shell::Task<Result<support::json::Value>> veltan_server_logout(ServerHost host,
                                                               std::string account_id);

// `session` must carry `accountId` (a string) and `environment` "prod"; it is
// sent to the server unchanged.
shell::Task<Result<support::json::Value>> veltan_server_import_session(
    ServerHost host, support::json::Value session);

}  // namespace ostrel::veltan_server
