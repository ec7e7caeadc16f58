#pragma once
// The two account commands against the LLM gateway: read credits or usage,
// and reset the token limit. Their errors are objects (message, code, HTTP
// status), not strings.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "product/service_endpoints.hpp"
#include "support/http/client.hpp"
#include "support/json/json.hpp"
#include "support/url/url.hpp"

namespace ostrel::gateway_account {

struct GatewayAccountCommandError {
  std::string message;
  std::string code;
  std::optional<std::uint16_t> status;

  static GatewayAccountCommandError local(std::string code, std::string message) {
    return {std::move(message), std::move(code), std::nullopt};
  }
  support::json::Value to_json() const;
  bool operator==(const GatewayAccountCommandError &) const = default;
};

// A value or the command's error object.
template <class T>
class GatewayResult {
 public:
  GatewayResult(T value) : data_(std::move(value)) {}                      // NOLINT: implicit by design
  GatewayResult(GatewayAccountCommandError error) : data_(std::move(error)) {}  // NOLINT
  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T &value() { return std::get<0>(data_); }
  const T &value() const { return std::get<0>(data_); }
  const GatewayAccountCommandError &error() const { return std::get<1>(data_); }

 private:
  std::variant<T, GatewayAccountCommandError> data_;
};

// Sends one request with a client built from the config; replaceable in tests.
using Transport = std::function<support::http::Outcome<support::http::ResponseHead>(
    const support::http::ClientConfig &, const support::http::Request &, const support::http::StreamHandler &)>;

struct GatewayContext {
  std::string llm_gateway;  // the build environment's base URL, as written
  // Every build environment of the brand: any of their gateway hosts may be reset.
  std::map<std::string, service_environment::ServiceEndpoints> services;
  std::string display_name;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // Tests only: a CA file and host-to-address overrides for the client.
  std::string ca_file;
  std::vector<std::string> resolve;
  Transport transport;  // empty: the HTTP client
};

// From the compiled-in brand and the build environment.
GatewayContext default_context();

GatewayResult<std::string> account_read_path(std::string_view resource, std::optional<std::uint16_t> days,
                                             const std::optional<std::string> &group_by,
                                             std::chrono::system_clock::time_point now);
bool is_allowed_gateway_host(std::string_view host,
                             const std::map<std::string, service_environment::ServiceEndpoints> &services);
GatewayResult<support::Url> gateway_reset_url(
    std::string_view base_url, const std::map<std::string, service_environment::ServiceEndpoints> &services);
GatewayResult<support::http::Headers> gateway_reset_headers(std::string_view access_token,
                                                            std::string_view idempotency_key,
                                                            std::string_view display_name);
GatewayAccountCommandError gateway_http_error(long status, std::string_view body);

GatewayResult<support::json::Value> get_gateway_account(const GatewayContext &context, std::string_view resource,
                                                        std::string_view access_token,
                                                        std::optional<std::uint16_t> days,
                                                        const std::optional<std::string> &group_by);
GatewayResult<std::monostate> reset_gateway_token_limit(const GatewayContext &context,
                                                        std::string_view gateway_base_url,
                                                        std::string_view access_token,
                                                        std::string_view idempotency_key);

}  // namespace ostrel::gateway_account
