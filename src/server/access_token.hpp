#pragma once
// Service credentials from the local server: the host proves it owns the
// server with the host token of the profile's owner-capabilities.json and
// calls /_host/v1/. The server's reply is passed through as JSON.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "server/connection.hpp"
#include "server/server_host.hpp"
#include "shell/task.hpp"
#include "support/http/client.hpp"
#include "support/json/json.hpp"

namespace ostrel::veltan_server {

inline constexpr std::chrono::milliseconds kCredentialTimeout{20'000};

struct OwnerCapabilities {
  std::string instance_id;
  std::uint32_t protocol_version = 0;
  std::string host_token;
};

Result<OwnerCapabilities> parse_owner_capabilities(std::string_view text);

// CREDENTIAL_CLIENT: built once on first use; null when building failed (not retried).
const support::http::Client *credential_client();

// One exchange with one connection record; no retry.
Result<support::json::Value> exchange_service_credential(
    const BootstrapConnection &connection, const std::filesystem::path &home,
    const std::string &account_id, const std::optional<std::string> &rejected_token_hash,
    bool current_only);

// Body of `veltan_server_access_token`: the cached connection while it is
// valid, else (unless current_only) one bootstrap and one more exchange.
shell::Task<Result<support::json::Value>> access_token(
    ServerHost host, std::string account_id, std::optional<std::string> rejected_token_hash,
    bool current_only);

// Component-wise path equality ("a//b" and "a/b/" equal "a/b").
bool same_path_components(const std::filesystem::path &a, const std::filesystem::path &b);

}  // namespace ostrel::veltan_server
