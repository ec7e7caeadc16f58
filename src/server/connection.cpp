/*
 * Converts the server's connection data between JSON and structs, and decides which connections
 * the host accepts. Reading and validation are separate steps: the parse functions check shape and
 * types, while validate_connection checks protocol, account, kernel version and endpoints, and
 * require_ready checks that the kernel can be used. A connection should pass validate_connection
 * before its URL or headers are used. The remaining helpers look up string-map entries, check a
 * memory service origin and join local URLs.
 */
#include "server/connection.hpp"

#include "server/known_codes.hpp"
#include "server/messages.hpp"
#include "support/url/url.hpp"

namespace ostrel::veltan_server {
namespace json = support::json;

namespace {

Result<StringMap> read_string_map(const json::Value &v) {
  if (!v.is_object()) return json::invalid_type(v, "a map");
  StringMap out;
  out.reserve(v.size());
  // Entries are appended in iteration order. One value that is not a string fails the whole map.
  for (auto it = v.begin(); it != v.end(); ++it)
    out.emplace_back(it.key(), OSTREL_TRY(json::read_as<std::string>(it.value())));
  return out;
}

Result<Profile> read_profile(const json::Value &v) {
  // The count equals the number of fields read below, as in the other readers here, so adding a
  // field means changing both.
  json::Record r(v, "Profile", 4);
  Profile p;
  p.id = OSTREL_TRY(r.required<std::string>("id"));
  p.environment = OSTREL_TRY(r.required<std::string>("environment"));
  p.account_id = OSTREL_TRY(r.required<std::string>("accountId"));
  p.generation = OSTREL_TRY(r.required<std::string>("generation"));
  OSTREL_TRY(r.finish());
  return p;
}

Result<LocalConnection> read_local_connection(const json::Value &v) {
  json::Record r(v, "LocalConnection", 5);
  LocalConnection c;
  c.base_url = OSTREL_TRY(r.required<std::string>("baseUrl"));
  c.headers = OSTREL_TRY(r.required("headers", read_string_map));
  c.instance_id = OSTREL_TRY(r.required<std::string>("instanceId"));
  c.pid = OSTREL_TRY(r.required<std::uint32_t>("pid"));
  c.version = OSTREL_TRY(r.optional<std::string>("version"));
  OSTREL_TRY(r.finish());
  return c;
}

Result<MemoryServiceConfiguration> read_memory_config(const json::Value &v) {
  json::Record r(v, "MemoryServiceConfiguration", 2);
  MemoryServiceConfiguration c;
  c.status = OSTREL_TRY(r.required<std::string>("status"));
  c.memory_base_url = OSTREL_TRY(r.optional<std::string>("memory_base_url"));
  OSTREL_TRY(r.finish());
  return c;
}

json::Value string_map_json(const StringMap &map) {
  json::Value out = json::Value::object();
  for (const auto &[key, value] : map) out[key] = value;
  return out;
}

json::Value local_connection_json(const LocalConnection &c) {
  json::Value out = json::Value::object();
  out["baseUrl"] = c.base_url;
  out["headers"] = string_map_json(c.headers);
  out["instanceId"] = c.instance_id;
  out["pid"] = c.pid;
  // A missing version is written as an explicit null, so the key is present either way.
  out["version"] = c.version ? json::Value(*c.version) : json::Value(nullptr);
  return out;
}

// Accepts just plain HTTP to the numeric IPv4 loopback host with a port, the path "/" and nothing
// after it. The name "localhost" is refused here, unlike in validated_memory_origin. The
// authorization header must be present and non-empty, and so must the instance id, which the
// credential exchange compares with the capability file.
bool is_authenticated_loopback(const LocalConnection &c) {
  auto url = support::parse_url(c.base_url);
  if (!url) return false;
  const std::string *auth = find_entry(c.headers, "authorization");
  return url->scheme() == "http" && url->host() == "127.0.0.1" && url->port().has_value() &&
         !url->has_credentials() && !url->query() && !url->fragment() && url->path() == "/" &&
         !c.headers.empty() && auth != nullptr && !auth->empty() && !c.instance_id.empty();
}

Status check_endpoint(const LocalConnection &c) {
  // The URL is parsed here as well so that malformed text gets its own message, apart from a
  // well-formed URL that breaks the loopback rules.
  if (!support::parse_url(c.base_url))
    return fail(branded("{displayName} Server returned an invalid local endpoint"));
  if (!is_authenticated_loopback(c))
    return fail(branded("{displayName} Server connection must use authenticated loopback HTTP"));
  return ok();
}

}  // namespace

// A linear search with exact, case-sensitive comparison: "Authorization" does not match
// "authorization". The pointer refers into the map and is valid only while that entry stays in
// place.
const std::string *find_entry(const StringMap &map, std::string_view key) {
  for (const auto &entry : map)
    if (entry.first == key) return &entry.second;
  return nullptr;
}

Result<BootstrapConnection> read_bootstrap_connection(const json::Value &v) {
  json::Record r(v, "BootstrapConnection", 6);
  BootstrapConnection c;
  c.protocol_version = OSTREL_TRY(r.required<std::uint32_t>("protocolVersion"));
  c.profile = OSTREL_TRY(r.required("profile", read_profile));
  c.location = OSTREL_TRY(r.required("location", read_string_map));
  c.server = OSTREL_TRY(r.required("server", read_local_connection));
  // The kernel may be absent here, and validation lets that pass; require_ready does not. The
  // roundtable roots are not read from the JSON, since run_once fills them in.
  c.kernel = OSTREL_TRY(r.optional("kernel", read_local_connection));
  c.readiness = OSTREL_TRY(r.required("readiness", read_string_map));
  OSTREL_TRY(r.finish());
  return c;
}

Result<BootstrapConnection> parse_bootstrap_connection(std::string_view text) {
  return json::parse_with(text, read_bootstrap_connection);
}

Result<MemoryServiceConfiguration> parse_memory_service_configuration(std::string_view text) {
  return json::parse_with(text, read_memory_config);
}

// Applied to a fresh bootstrap result and again to a cached entry, where the account comparison
// keeps one account from using another's connection.
Status validate_connection(const BootstrapConnection &c, std::string_view account_id) {
  if (c.protocol_version != 1 || c.profile.account_id != account_id ||
      c.profile.environment != "prod")
    return fail(branded("{displayName} Server returned an incompatible connection"));
  // Compared as optionals, so a kernel that reports no version is refused just like one with a
  // different version.
  if (c.kernel && c.kernel->version != std::optional<std::string>("2.2.7"))
    return fail(branded("{displayName} Server returned an incompatible kernel"));
  OSTREL_TRY(check_endpoint(c.server));
  if (c.kernel) OSTREL_TRY(check_endpoint(*c.kernel));
  return ok();
}

// Readiness needs a kernel and three entries: native "ready", location "ready" and plugin
// "active". A missing entry counts as not ready.
Result<BootstrapConnection> require_ready(BootstrapConnection c) {
  auto is = [&](std::string_view key, std::string_view want) {
    const std::string *v = find_entry(c.readiness, key);
    return v != nullptr && *v == want;
  };
  if (c.kernel && is("native", "ready") && is("location", "ready") && is("plugin", "active"))
    return c;
  const std::string *error = find_entry(c.readiness, "error");
  // Without an "error" entry the lookup gets empty text.
  return fail(known_code_or(error != nullptr ? *error : std::string_view(), "KERNEL_START_FAILED"));
}

json::Value bootstrap_connection_json(const BootstrapConnection &c) {
  json::Value out = json::Value::object();
  out["protocolVersion"] = c.protocol_version;
  json::Value profile = json::Value::object();
  profile["id"] = c.profile.id;
  profile["environment"] = c.profile.environment;
  profile["accountId"] = c.profile.account_id;
  profile["generation"] = c.profile.generation;
  out["profile"] = std::move(profile);
  // An empty list leaves the key out altogether, whereas an absent kernel is written as null.
  if (!c.roundtable_workspace_roots.empty())
    out["roundtableWorkspaceRoots"] = c.roundtable_workspace_roots;
  out["location"] = string_map_json(c.location);
  // The headers are written whole, authorization included, so the resulting JSON carries a
  // credential.
  out["server"] = local_connection_json(c.server);
  out["kernel"] = c.kernel ? local_connection_json(*c.kernel) : json::Value(nullptr);
  out["readiness"] = string_map_json(c.readiness);
  return out;
}

Result<std::string> serialize_bootstrap_connection(const BootstrapConnection &c) {
  return json::write_compact(bootstrap_connection_json(c));
}

Result<std::string> validated_memory_origin(std::string_view text) {
  const auto invalid = [] { return fail("memory_configuration_invalid"); };
  auto url = support::parse_url(text);
  if (!url) return invalid();
  const std::string &host = url->host();
  bool loopback = host == "127.0.0.1" || host == "localhost" || host == "[::1]";
  // Plain HTTP is allowed only for the three loopback spellings above; another host needs HTTPS.
  if (!(url->scheme() == "https" || (url->scheme() == "http" && loopback))) return invalid();
  // Just an origin is accepted: a path such as "/v1", a query, a fragment or embedded credentials
  // makes it invalid.
  if (!url->has_host() || host.empty() || url->has_credentials() || url->path() != "/" ||
      url->query() || url->fragment())
    return invalid();
  // The result keeps the caller's spelling rather than the parser's form, minus trailing slashes,
  // so that a path can be appended.
  std::string_view origin = text;
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return std::string(origin);
}

// Returns a copy, so the result does not depend on the map's lifetime. A missing entry gives
// nullopt, which differs from an empty string.
std::optional<std::string> plugin_readiness_entry(const StringMap &readiness) {
  const std::string *v = find_entry(readiness, "plugin");
  return v != nullptr ? std::optional<std::string>(*v) : std::nullopt;
}

std::string join_local_url(std::string_view base_url, std::string_view path) {
  // Removes at most one slash, which is enough for a validated base URL whose path is "/". The
  // path argument must bring its own leading slash, as none is added.
  if (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string out(base_url);
  out += path;
  return out;
}

}  // namespace ostrel::veltan_server
