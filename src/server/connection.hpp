#pragma once
// The connection record that the local server's bootstrap prints, the checks
// that make the host trust it, the readiness decision, and the form the web
// interface receives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json/json.hpp"
#include "support/result.hpp"

namespace ostrel::veltan_server {

// A JSON object of strings, in the order the server wrote it.
using StringMap = std::vector<std::pair<std::string, std::string>>;

const std::string *find_entry(const StringMap &map, std::string_view key);

struct Profile {
  std::string id;
  std::string environment;
  std::string account_id;
  std::string generation;
  bool operator==(const Profile &) const = default;
};

struct LocalConnection {
  std::string base_url;
  StringMap headers;
  std::string instance_id;
  std::uint32_t pid = 0;
  std::optional<std::string> version;
  bool operator==(const LocalConnection &) const = default;
};

struct BootstrapConnection {
  std::uint32_t protocol_version = 0;
  Profile profile;
  StringMap location;
  LocalConnection server;
  std::optional<LocalConnection> kernel;
  StringMap readiness;
  // Filled by the host after a bootstrap; never read from the server.
  std::vector<std::string> roundtable_workspace_roots;
  bool operator==(const BootstrapConnection &) const = default;
};

struct MemoryServiceConfiguration {
  std::string status;
  std::optional<std::string> memory_base_url;
};

Result<BootstrapConnection> read_bootstrap_connection(const support::json::Value &value);
// A whole text (the bootstrap's output, a reply body, connection.json).
Result<BootstrapConnection> parse_bootstrap_connection(std::string_view text);
Result<MemoryServiceConfiguration> parse_memory_service_configuration(std::string_view text);

// Checks the record against the account the host asked for.
Status validate_connection(const BootstrapConnection &connection, std::string_view account_id);

// The connection when the kernel is up, else the server's known error code
// or "KERNEL_START_FAILED".
Result<BootstrapConnection> require_ready(BootstrapConnection connection);

// The web interface's form, keys in the record's declared order.
support::json::Value bootstrap_connection_json(const BootstrapConnection &connection);
Result<std::string> serialize_bootstrap_connection(const BootstrapConnection &connection);

// The memory service's origin (trailing "/" removed), or "memory_configuration_invalid".
Result<std::string> validated_memory_origin(std::string_view memory_base_url);

std::optional<std::string> plugin_readiness_entry(const StringMap &readiness);

// `base_url` without its trailing "/" and then `path` ("/veltan-server/v1/...").
std::string join_local_url(std::string_view base_url, std::string_view path);

}  // namespace ostrel::veltan_server
