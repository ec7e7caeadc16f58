/*
 * Turns the JSON of runtime/default.json into a RuntimeEndpointRecord and then checks its
 * contents, in two separate steps. Reading settles only which keys exist and what types they have,
 * so a record that reads well can still be refused. Validation takes the finished record, returns
 * at the first broken rule and changes nothing. Its later checks build on earlier ones: the
 * expected base URL is put together from a host and a port that have already passed.
 */
#include "server/runtime_endpoint_record.hpp"

#include "server/runtime_control_store.hpp"

namespace ostrel::runtime_control_store {

namespace json = support::json;

Result<RuntimeEndpointRecord> read_endpoint_record(const json::Value &value) {
  // 26 is the number of keys read below, required and optional together, so a key added to or
  // dropped from the record changes this number too.
  json::Record r(value, "RuntimeEndpointRecord", 26);
  RuntimeEndpointRecord out;
  out.record_version = OSTREL_TRY(r.required<std::string>("record_version"));
  out.runtime_id = OSTREL_TRY(r.required<std::string>("runtime_id"));
  out.pid = OSTREL_TRY(r.required<std::uint32_t>("pid"));
  out.owner = OSTREL_TRY(r.required<std::string>("owner"));
  out.transport = OSTREL_TRY(r.required<std::string>("transport"));
  // From here down to the launcher and version keys, absence is accepted and kept as none. Host,
  // port and base_url are optional only at this stage: validate_endpoint_record refuses a record
  // that lacks one of them.
  out.host = OSTREL_TRY(r.optional<std::string>("host"));
  out.port = OSTREL_TRY(r.optional<std::uint16_t>("port"));
  out.base_url = OSTREL_TRY(r.optional<std::string>("base_url"));
  out.socket_path = OSTREL_TRY(r.optional<std::string>("socket_path"));
  out.pipe_name = OSTREL_TRY(r.optional<std::string>("pipe_name"));
  out.config_path = OSTREL_TRY(r.optional<std::string>("config_path"));
  out.db_path = OSTREL_TRY(r.optional<std::string>("db_path"));
  out.runtime_launcher_path = OSTREL_TRY(r.optional<std::string>("runtime_launcher_path"));
  out.runtime_resource_dir = OSTREL_TRY(r.optional<std::string>("runtime_resource_dir"));
  out.runtime_version = OSTREL_TRY(r.optional<std::string>("runtime_version"));
  out.api_version = OSTREL_TRY(r.optional<std::string>("api_version"));
  out.app_version = OSTREL_TRY(r.optional<std::string>("app_version"));
  out.runtime_bundle_sha256 = OSTREL_TRY(r.optional<std::string>("runtime_bundle_sha256"));
  out.service_environment = OSTREL_TRY(r.optional<std::string>("service_environment"));
  out.process_identity =
      OSTREL_TRY(r.optional<process_identity::ProcessIdentity>("process_identity"));
  out.recipe_algorithm_enabled = OSTREL_TRY(r.optional<bool>("recipe_algorithm_enabled"));
  out.recipe_algorithm_base_url = OSTREL_TRY(r.optional<std::string>("recipe_algorithm_base_url"));
  out.auth_scheme = OSTREL_TRY(r.required<std::string>("auth_scheme"));
  out.auth_ref = OSTREL_TRY(r.optional<std::string>("auth_ref"));
  out.started_at = OSTREL_TRY(r.required<std::string>("started_at"));
  out.updated_at = OSTREL_TRY(r.required<std::string>("updated_at"));
  OSTREL_TRY(r.finish());
  return out;
}

Status validate_endpoint_record(const RuntimeEndpointRecord &record) {
  if (record.record_version != "v2")
    return fail("default.json record_version must be v2, got " + record.record_version);
  if (record.owner != "desktop" && record.owner != "cli" && record.owner != "test")
    return fail("default.json owner must be desktop, cli, or test, got " + record.owner);
  if (record.transport != "loopback_http")
    return fail("default.json transport must be loopback_http, got " + record.transport);
  // A missing host becomes an empty string, fails the comparison and is reported with nothing
  // after "got".
  const std::string host = record.host.value_or("");
  if (host != "127.0.0.1") return fail("default.json host must be 127.0.0.1, got " + host);
  if (!record.port) return fail("default.json port is required");
  // Port 0 fits the 16-bit type and so passes the reader; it has to be refused here because nobody
  // can connect to it.
  if (*record.port == 0) return fail("default.json port must be non-zero");
  if (!record.base_url) return fail("default.json base_url is required");
  std::string_view base = *record.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  const std::string expected = "http://" + host + ":" + std::to_string(*record.port);
  if (base != expected)
    return fail("default.json base_url must be " + expected + ", got " + *record.base_url);
  if (record.auth_scheme != "runtime_ticket" && record.auth_scheme != "disabled")
    return fail("default.json auth_scheme must be runtime_ticket or disabled, got " +
                record.auth_scheme);
  // An absent auth_ref passes under either scheme; when present it can name just this one file.
  if (record.auth_ref && *record.auth_ref != "runtime-auth.json")
    return fail("default.json auth_ref must be runtime-auth.json, got " + *record.auth_ref);
  if (record.runtime_bundle_sha256)
    OSTREL_TRY(validate_bundle_sha256(*record.runtime_bundle_sha256));
  if (record.process_identity) OSTREL_TRY(process_identity::validate(*record.process_identity));
  return ok();
}

}  // namespace ostrel::runtime_control_store
