#pragma once
// runtime/runtime-auth.json: the secret the host shares with the Veltan
// runtime to sign runtime tickets. It is never logged nor returned to the web
// interface, so this type has no printer.

#include <filesystem>
#include <string>

#include "support/json/json.hpp"
#include "support/result.hpp"

namespace ostrel::runtime_control_store {

struct RuntimeAuthRecord {
  std::string record_version;  // "v1"
  std::string scheme;          // "runtime_ticket"
  std::string issuer;          // "veltan-host"
  std::string audience;        // "veltan-runtime"
  std::string shared_secret;   // 48 random bytes, unpadded URL-safe base64
  std::string created_at;

  bool operator==(const RuntimeAuthRecord &) const = default;
};

// All six keys required; unknown keys ignored.
Result<RuntimeAuthRecord> read_auth_record(const support::json::Value &value);
// Keys in the record's order.
support::json::Value auth_record_json(const RuntimeAuthRecord &record);

// A fresh record: a new secret and `created_at` now.
Result<RuntimeAuthRecord> new_auth_record();

// The first failing rule; `path` starts every text.
Status validate_auth_record(const RuntimeAuthRecord &record, const std::filesystem::path &path);

}  // namespace ostrel::runtime_control_store
