#include "server/runtime_auth_record.hpp"

#include <array>
#include <cstdint>

#include "server/runtime_control_store.hpp"
#include "support/base64.hpp"
#include "support/crypto.hpp"

namespace ostrel::runtime_control_store {

namespace json = support::json;

namespace {
// 256 bits of base64url need 43 characters.
constexpr std::size_t kMinSecretLength = 43;
constexpr std::size_t kSecretBytes = 48;

bool is_base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}
}  // namespace

Result<RuntimeAuthRecord> read_auth_record(const json::Value &value) {
  json::Record r(value, "RuntimeAuthRecord", 6);
  RuntimeAuthRecord out;
  out.record_version = OSTREL_TRY(r.required<std::string>("record_version"));
  out.scheme = OSTREL_TRY(r.required<std::string>("scheme"));
  out.issuer = OSTREL_TRY(r.required<std::string>("issuer"));
  out.audience = OSTREL_TRY(r.required<std::string>("audience"));
  out.shared_secret = OSTREL_TRY(r.required<std::string>("shared_secret"));
  out.created_at = OSTREL_TRY(r.required<std::string>("created_at"));
  OSTREL_TRY(r.finish());
  return out;
}

json::Value auth_record_json(const RuntimeAuthRecord &record) {
  json::Value out = json::Value::object();
  out["record_version"] = record.record_version;
  out["scheme"] = record.scheme;
  out["issuer"] = record.issuer;
  out["audience"] = record.audience;
  out["shared_secret"] = record.shared_secret;
  out["created_at"] = record.created_at;
  return out;
}

Result<RuntimeAuthRecord> new_auth_record() {
  std::array<std::uint8_t, kSecretBytes> secret{};
  if (!support::fill_random(secret)) return fail("failed to generate runtime-auth.json secret");
  RuntimeAuthRecord record{"v1",
                           "runtime_ticket",
                           "veltan-host",
                           "veltan-runtime",
                           support::encode_base64url(secret),
                           current_timestamp()};
  secret.fill(0);
  return record;
}

Status validate_auth_record(const RuntimeAuthRecord &record, const std::filesystem::path &path) {
  const std::string p = path.string();
  if (record.record_version != "v1")
    return fail(p + " record_version must be v1, got " + record.record_version);
  if (record.scheme != "runtime_ticket")
    return fail(p + " scheme must be runtime_ticket, got " + record.scheme);
  if (record.issuer != "veltan-host")
    return fail(p + " issuer must be veltan-host, got " + record.issuer);
  if (record.audience != "veltan-runtime")
    return fail(p + " audience must be veltan-runtime, got " + record.audience);
  if (record.shared_secret.size() < kMinSecretLength)
    return fail(p + " shared_secret must be at least 256-bit base64url");
  for (char c : record.shared_secret)
    if (!is_base64url_char(c)) return fail(p + " shared_secret must be base64url without padding");
  return ok();
}

}  // namespace ostrel::runtime_control_store
