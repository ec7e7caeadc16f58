/*
 * Gets a service credential from the local server, proving ownership with a host token read from
 * the profile directory. access_token picks a connection, either the entry in the shared
 * credential slot or the result of a new bootstrap, and hands it to exchange_service_credential on
 * the blocking pool. The exchange loads the capability file, sends one HTTP request and turns the
 * reply into JSON or an error text. The text "veltan_connection_lost" is the signal between the
 * two: it is the one exchange failure after which access_token may bootstrap and try a second
 * time.
 */
#include "server/access_token.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "product/server_homes.hpp"
#include "server/local_http.hpp"
#include "server/messages.hpp"
#include "shell/runtime.hpp"
#include "support/fs/file_read.hpp"

namespace ostrel::veltan_server {
namespace fs = std::filesystem;
namespace json = support::json;
namespace http = support::http;

namespace {

constexpr std::uint64_t kMaxCapabilityBytes = 64 * 1024;

Result<OwnerCapabilities> read_owner_capabilities(const json::Value &v) {
  json::Record r(v, "OwnerCapabilities", 3);
  OwnerCapabilities caps;
  caps.instance_id = OSTREL_TRY(r.required<std::string>("instanceId"));
  caps.protocol_version = OSTREL_TRY(r.required<std::uint32_t>("protocolVersion"));
  caps.host_token = OSTREL_TRY(r.required<std::string>("hostToken"));
  OSTREL_TRY(r.finish());
  return caps;
}

// True when group or others hold any permission bit: 0600 & 0077 is 0 and passes, 0640 & 0077 is
// 0040 and is refused.
bool unsafe_mode(mode_t mode) { return (mode & 0077) != 0; }

Result<OwnerCapabilities> load_capabilities(const fs::path &path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // An absent file counts as a lost connection, so access_token may bootstrap and look again.
    // The other failures here carry texts that end the attempt.
    if (errno == ENOENT) return fail("veltan_connection_lost");
    return fail(branded("{displayName} host capability is unavailable"));
  }
  // lstat describes a link itself, so a symbolic link fails this test even when it points to a
  // regular file.
  if (!S_ISREG(info.st_mode)) return fail(branded("Invalid {displayName} host capability file"));
  if (unsafe_mode(info.st_mode))
    return fail(branded("{displayName} host capability permissions are unsafe"));
  // Opened without following a link and checked again on the descriptor, so
  // a file swapped in after the checks above is not read.
  auto opened = support::open_regular_file(path, {.no_follow = true});
  if (!opened) return fail(branded("Cannot read {displayName} host capability"));
  if (unsafe_mode(opened->info.st_mode))
    return fail(branded("{displayName} host capability permissions are unsafe"));
  auto text = support::read_opened(*opened, path, kMaxCapabilityBytes);
  if (!text) return fail(branded("Cannot read {displayName} host capability"));
  auto caps = parse_owner_capabilities(*text);
  if (!caps) return fail(branded("Invalid {displayName} host capability"));
  return caps;
}

// `code` inside `error` of a JSON body, when it is a string.
std::optional<std::string> error_code(const json::Value &body) {
  // The type is checked at each level before the lookup, so a body such as [] or {"error": "x"}
  // gives nullopt.
  if (!body.is_object()) return std::nullopt;
  auto error = body.find("error");
  if (error == body.end() || !error->is_object()) return std::nullopt;
  auto code = error->find("code");
  if (code == error->end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

std::vector<std::string> components(const fs::path &p) {
  std::vector<std::string> out;
  for (const auto &part : p) {
    const std::string &s = part.native();
    // "a/b/" iterates with an empty last part, which is dropped here. A "." is dropped unless it
    // comes first, so "a/./b" equals "a/b" while "./a" differs from "a". A ".." is kept as it is.
    if (s.empty() || (s == "." && !out.empty())) continue;
    out.push_back(s);
  }
  return out;
}

}  // namespace

// Compares text alone: links are not resolved and neither path has to exist.
bool same_path_components(const fs::path &a, const fs::path &b) {
  return components(a) == components(b);
}

Result<OwnerCapabilities> parse_owner_capabilities(std::string_view text) {
  return json::parse_with(text, read_owner_capabilities);
}

const http::Client *credential_client() {
  static std::once_flag once;
  static std::optional<http::Client> client;
  // Concurrent first callers wait for a single build. The returned pointer refers to the static
  // optional, so callers share the client and do not own it.
  std::call_once(once, [] {
    auto built = local_client(kCredentialTimeout);
    if (built) client.emplace(std::move(built).value());
  });
  return client ? &*client : nullptr;
}

Result<json::Value> exchange_service_credential(
    const BootstrapConnection &connection, const fs::path &home, const std::string &account_id,
    const std::optional<std::string> &rejected_token_hash, bool current_only) {
  const fs::path path = profile_root(home, account_id) / "owner-capabilities.json";
  // Read anew for each exchange, so the one that follows a bootstrap sees the file as that
  // bootstrap left it.
  auto caps = OSTREL_TRY(load_capabilities(path));
  // A different instanceId means that the file and the connection describe different server
  // instances. The token is then not sent, and the error lets access_token obtain a new
  // connection.
  if (caps.protocol_version != 1 || caps.instance_id != connection.server.instance_id ||
      caps.host_token.empty())
    return fail("veltan_connection_lost");

  const http::Client *client = credential_client();
  if (client == nullptr) return fail(branded("Cannot initialize {displayName} host client"));

  http::Request request;
  // current_only takes precedence over a rejected hash: the GET carries no body and the hash is
  // left out. Otherwise a POST sends {"tokenHash": ...} to the reject path, or {} to the plain
  // one.
  if (current_only) {
    request.method = "GET";
    request.url = join_local_url(connection.server.base_url, "/_host/v1/service-credential");
  } else {
    request.method = "POST";
    json::Value body = json::Value::object();
    if (rejected_token_hash) {
      request.url =
          join_local_url(connection.server.base_url, "/_host/v1/service-credential/reject");
      body["tokenHash"] = *rejected_token_hash;
    } else {
      request.url = join_local_url(connection.server.base_url, "/_host/v1/service-credential");
    }
    request.body = json::write_compact(body);
    request.headers.push_back({"content-type", "application/json"});
  }
  request.headers.push_back({"authorization", "Bearer " + caps.host_token});

  auto reply = send_for_body(*client, request);
  if (!reply) {
    // A refused connection means nothing accepts at the recorded address, which a bootstrap may
    // cure. Other transport errors, such as a timeout, are reported as final.
    if (reply.error().kind == http::ErrorKind::ConnectionRefused)
      return fail("veltan_connection_lost");
    return fail(branded("{displayName} identity service is unavailable"));
  }
  const long status = reply->status;
  // A body past the bound is as unreadable as one that is not JSON.
  if (is_success(status)) {
    if (!reply->body) return fail(branded("Invalid {displayName} identity response"));
    auto body = json::parse(*reply->body);
    if (!body) return fail(branded("Invalid {displayName} identity response"));
    return std::move(body).value();
  }
  // Gives the same null that access_token returns when current_only finds no usable cached
  // connection.
  if ((status == 404 || status == 405) && current_only) return json::Value(nullptr);
  if (status == 401) {
    if (!reply->body) return fail(branded("Invalid {displayName} identity error response"));
    auto body = json::parse(*reply->body);
    if (!body) return fail(branded("Invalid {displayName} identity error response"));
    auto code = error_code(*body);
    // An empty optional equals neither string, so a 401 without one of these two codes falls
    // through to the general error at the end.
    if (code == "reauth_required") return fail("veltan_reauth_required");
    if (code == "UNAUTHORIZED") return fail("veltan_connection_lost");
  }
  // A conflict in reply to a rejected hash is reported as success, without reading the reply's
  // body.
  if (status == 409 && rejected_token_hash) return json::Value({{"authenticated", true}});
  return fail(branded("{displayName} identity service could not access the current session"));
}

shell::Task<Result<json::Value>> access_token(ServerHost host, std::string account_id,
                                              std::optional<std::string> rejected_token_hash,
                                              bool current_only) {
  if (host.services_stopping != nullptr && host.services_stopping->load())
    co_return fail("update_busy");
  if (!host.server_home) co_return fail(branded("Cannot locate the user directory"));
  const fs::path home = OSTREL_CO_TRY(host.server_home());

  std::optional<BootstrapConnection> cached;
  {
    // The connection is copied under the lock, which is released at the end of this block, before
    // the first co_await. An entry for another home or account is passed over but stays in the
    // slot.
    auto slot = credential_connection().lock();
    if (!slot.poisoned() && slot->has_value() && same_path_components((*slot)->home, home) &&
        validate_connection((*slot)->connection, account_id))
      cached = (*slot)->connection;
  }

  // Each exchange waits on the server: on the blocking pool.
  auto exchange = [&](const BootstrapConnection *connection) {
    // The references point into the coroutine's own frame. They stay valid because each exchange
    // is awaited before the coroutine moves on.
    return shell::offload([&home, &account_id, &rejected_token_hash, current_only, connection] {
      return exchange_service_credential(*connection, home, account_id, rejected_token_hash,
                                         current_only);
    });
  };
  if (cached) {
    auto answer = co_await exchange(&*cached);
    // Only a lost connection leads on to the bootstrap. With current_only even that error is
    // returned, so such a call does not start a server.
    if (answer || answer.error() != "veltan_connection_lost" || current_only) co_return answer;
  } else if (current_only) {
    co_return json::Value(nullptr);
  }

  auto bootstrapped = co_await run_bootstrap_task(host, account_id, std::nullopt);
  auto fresh = OSTREL_CO_TRY(std::move(bootstrapped));
  // This answer is returned whatever it is, so one call runs at most one bootstrap and two
  // exchanges.
  co_return co_await exchange(&fresh);
}

}  // namespace ostrel::veltan_server
