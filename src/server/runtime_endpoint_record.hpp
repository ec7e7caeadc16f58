#pragma once
// runtime/default.json: written by the Veltan runtime to announce where and
// how it can be reached; the host only reads and checks it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/process_identity.hpp"
#include "support/json/json.hpp"
#include "support/result.hpp"

namespace ostrel::runtime_control_store {

struct RuntimeEndpointRecord {
  std::string record_version;
  std::string runtime_id;
  std::uint32_t pid = 0;
  std::string owner;
  std::string transport;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> base_url;
  std::optional<std::string> socket_path;
  std::optional<std::string> pipe_name;
  std::optional<std::string> config_path;
  std::optional<std::string> db_path;
  std::optional<std::string> runtime_launcher_path;
  std::optional<std::string> runtime_resource_dir;
  std::optional<std::string> runtime_version;
  std::optional<std::string> api_version;
  std::optional<std::string> app_version;
  std::optional<std::string> runtime_bundle_sha256;
  std::optional<std::string> service_environment;
  std::optional<process_identity::ProcessIdentity> process_identity;
  std::optional<bool> recipe_algorithm_enabled;
  std::optional<std::string> recipe_algorithm_base_url;
  std::string auth_scheme;
  std::optional<std::string> auth_ref;
  std::string started_at;
  std::string updated_at;
};

// Types and required keys only; unknown keys are ignored.
Result<RuntimeEndpointRecord> read_endpoint_record(const support::json::Value &value);

// The first rule the record breaks, in the order the runtime and its other
// clients check them.
Status validate_endpoint_record(const RuntimeEndpointRecord &record);

}  // namespace ostrel::runtime_control_store
