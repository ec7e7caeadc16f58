#pragma once
// The one HTTP client of the host, on libcurl. A Client is configured once and
// is then safe to use from many threads at once: every request runs on its own
// easy handle. The client never logs; its error texts carry neither the URL's
// query nor any header value. A transfer made inside a stop scope (every task
// and job of the run time runs in one, support/stop_scope.hpp) ends within
// about a second of that scope's stop, with StoppedByCaller.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/result.hpp"

namespace ostrel::support::http {

enum class ErrorKind {
  ConnectionRefused,  // nothing listens at the address (or the proxy's)
  Timeout,            // the connect or the total time-out ran out
  Dns,                // the host (or the proxy's host) did not resolve
  Tls,                // handshake or certificate failure
  StoppedByCaller,    // a stream handler asked to stop, or the stop scope was stopped
  BodyTooLarge,       // a buffered body above the request's limit
  InvalidRequest,     // a URL, header or proxy setting the client refuses
  Other,
};

std::string_view error_kind_name(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;
};

// A value or an Error; like ostrel::Result but the error keeps its kind.
template <class T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Outcome(Error error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return data_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T &value() & { return check(), std::get<0>(data_); }
  const T &value() const & { return check(), std::get<0>(data_); }
  T &&value() && { return check(), std::get<0>(std::move(data_)); }
  T *operator->() { return &value(); }
  const T *operator->() const { return &value(); }

  // The error; reading it from a success is a bug.
  const Error &error() const {
    if (ok()) std::abort();
    return std::get<1>(data_);
  }

  // The plain Result form: the error's text only.
  Result<T> to_result() && {
    if (ok()) return std::get<0>(std::move(data_));
    return Failure{std::get<1>(std::move(data_)).message};
  }

 private:
  void check() const {
    if (!ok()) std::abort();
  }
  std::variant<T, Error> data_;
};

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header &) const = default;
};
using Headers = std::vector<Header>;

// The first value of a header, by name compared ignoring ASCII case.
std::optional<std::string_view> find_header(const Headers &headers, std::string_view name);

enum class ProxyMode {
  Environment,  // libcurl's own handling: http_proxy, https_proxy, no_proxy
  None,         // no proxy at all; the environment is ignored
  Explicit,     // the URLs below; the environment is ignored
};

struct ProxyConfig {
  ProxyMode mode = ProxyMode::Environment;
  // Explicit mode: the proxy for http URLs and for https URLs; empty means
  // that scheme goes direct.
  std::string http_url;
  std::string https_url;
  // Explicit mode: hosts that skip the proxy, in libcurl's no-proxy syntax
  // (comma-separated names, domain suffixes, addresses, networks; "*" is all).
  std::string no_proxy;
};

struct RedirectConfig {
  bool follow = true;
  long max = 10;
  // The schemes a followed redirect may go to, in libcurl's list syntax.
  std::string protocols = "http,https";
};

struct ClientConfig {
  std::optional<std::chrono::milliseconds> timeout;          // whole request; none = no limit
  std::optional<std::chrono::milliseconds> connect_timeout;  // none = libcurl's default
  RedirectConfig redirects;
  ProxyConfig proxy;
  std::string user_agent;  // empty: no User-Agent header
  // Tests only: trust this CA file instead of the system store, and send
  // these hosts to fixed addresses ("host:port:address" entries) or to
  // another host and port ("host:port:other-host:other-port").
  std::string ca_file;
  std::vector<std::string> resolve;
  std::vector<std::string> connect_to;
};

// Tests only: what the headless harness is told on its command line, applied
// to every client created after the call. The CA file serves clients that
// name none; the host overrides come before a client's own. The product
// program never calls this, so it always uses the system's store and DNS.
struct TestNetwork {
  std::string ca_file;
  std::vector<std::string> resolve;
  std::vector<std::string> connect_to;
};
void set_test_network(TestNetwork network);

// Whether an entry has the "host:port:address" form of ClientConfig::resolve,
// or the "host:port:other-host:other-port" form of connect_to.
bool valid_resolve_entry(std::string_view entry);
bool valid_connect_to_entry(std::string_view entry);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent in this order; values are never logged
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;  // replaces the client's
  std::optional<std::uint64_t> max_body_bytes;       // buffered mode only
};

// Status and headers of the final response. Header names are lower-case, in
// the order received, repeats kept.
struct ResponseHead {
  long status = 0;
  Headers headers;
};

struct Response {
  long status = 0;
  Headers headers;
  std::string body;
};

// Streaming: on_head sees the final response's status and headers before its
// first body byte; on_body gets the body chunk by chunk. Either returns false
// to stop the transfer, which ends it with ErrorKind::StoppedByCaller.
struct StreamHandler {
  std::function<bool(const ResponseHead &)> on_head;
  std::function<bool(std::string_view chunk)> on_body;
};

class Client {
 public:
  // Fails (InvalidRequest) when a setting is refused, e.g. a proxy URL.
  static Outcome<Client> create(ClientConfig config);

  // The whole response in memory.
  Outcome<Response> send(const Request &request) const;

  // The response through the handler; gives the head once the body is done.
  Outcome<ResponseHead> stream(const Request &request, const StreamHandler &handler) const;

  const ClientConfig &config() const { return *config_; }

 private:
  explicit Client(std::shared_ptr<const ClientConfig> config) : config_(std::move(config)) {}
  std::shared_ptr<const ClientConfig> config_;
};

}  // namespace ostrel::support::http
