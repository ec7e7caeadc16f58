#include "network/gateway_account.hpp"

#include "network/unicode_trim.hpp"
#include "product/build_variant.hpp"
#include "product/server_sync_commands.hpp"
#include "support/time.hpp"

namespace ostrel::gateway_account {
namespace {

namespace http = support::http;
namespace json = support::json;
using Error = GatewayAccountCommandError;

Error unavailable() { return Error::local("gateway_unavailable", "Gateway is temporarily unavailable"); }
Error invalid_query() { return Error::local("invalid_request", "Invalid account query"); }
Error invalid_key() { return Error::local("invalid_request", "Idempotency-Key is invalid"); }

bool has_control_byte(std::string_view s) {
  for (unsigned char c : s)
    if (c <= 0x08 || (c >= 0x0A && c <= 0x1F) || c == 0x7F) return true;
  return false;
}

std::optional<std::string> usage_timestamp(std::chrono::system_clock::time_point t) {
  auto civil = support::utc_civil_time(t);
  if (civil.year < 0 || civil.year > 9999) return std::nullopt;
  return support::format_rfc3339(civil);
}

http::ClientConfig client_config(const GatewayContext &context) {
  http::ClientConfig config;
  config.connect_timeout = std::chrono::seconds(10);
  config.timeout = std::chrono::seconds(30);
  config.redirects.follow = false;
  config.ca_file = context.ca_file;
  config.resolve = context.resolve;
  return config;
}

http::Outcome<http::ResponseHead> send(const GatewayContext &context, const http::Request &request,
                                       const http::StreamHandler &handler) {
  auto config = client_config(context);
  if (context.transport) return context.transport(config, request, handler);
  auto client = http::Client::create(std::move(config));
  if (!client) return client.error();
  return client->stream(request, handler);
}

// The head and whatever body arrived; `complete` when the transfer ended well.
struct Exchange {
  std::optional<http::ResponseHead> head;
  std::string body;
  bool complete = false;
};

// Reads the body unless `skip_body` says, from the head, that it is not wanted.
Exchange exchange(const GatewayContext &context, const http::Request &request,
                  const std::function<bool(const http::ResponseHead &)> &skip_body = {}) {
  Exchange out;
  bool skipped = false;
  http::StreamHandler handler;
  handler.on_head = [&](const http::ResponseHead &head) {
    out.head = head;
    if (skip_body && skip_body(head)) {
      skipped = true;
      return false;
    }
    return true;
  };
  handler.on_body = [&](std::string_view chunk) {
    out.body.append(chunk);
    return true;
  };
  auto outcome = send(context, request, handler);
  if (outcome.ok()) {
    out.head = outcome.value();
    out.complete = true;
  } else if (skipped) {
    out.complete = true;
  }
  return out;
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

}  // namespace

json::Value GatewayAccountCommandError::to_json() const {
  json::Value v = json::Value::object();
  v["message"] = message;
  v["code"] = code;
  v["status"] = status ? json::Value(*status) : json::Value(nullptr);
  return v;
}

GatewayContext default_context() {
  const auto &brand = build_variant::brand();
  GatewayContext context;
  context.llm_gateway = veltan_server::effective_endpoints().llm_gateway;
  context.services = brand.services;
  context.display_name = brand.display_name;
  return context;
}

GatewayResult<std::string> account_read_path(std::string_view resource, std::optional<std::uint16_t> days,
                                             const std::optional<std::string> &group_by,
                                             std::chrono::system_clock::time_point now) {
  if (resource == "credits" && !days && !group_by) return std::string("/v1/account/credits");
  if (resource != "usage" || !days || !group_by) return invalid_query();
  if (*days != 7 && *days != 30 && *days != 90) return invalid_query();
  if (*group_by != "day" && *group_by != "model") return invalid_query();
  auto to = usage_timestamp(now);
  auto from = usage_timestamp(now - std::chrono::hours(24) * static_cast<int>(*days));
  if (!to || !from) return Error::local("invalid_request", "Invalid usage timestamp");
  return "/v1/account/usage?from=" + *from + "&to=" + *to + "&group_by=" + *group_by;
}

bool is_allowed_gateway_host(std::string_view host,
                             const std::map<std::string, service_environment::ServiceEndpoints> &services) {
  for (const auto &[name, endpoints] : services) {
    auto url = support::parse_url(endpoints.llm_gateway);
    if (!url || !url->has_host()) continue;
    if (url->host() == host) return true;
  }
  return false;
}

GatewayResult<support::Url> gateway_reset_url(
    std::string_view base_url, const std::map<std::string, service_environment::ServiceEndpoints> &services) {
  auto url = support::parse_url(base_url);
  if (!url) return Error::local("gateway_url_invalid", "The Gateway URL is invalid");
  const std::string path = url->path();
  const bool allowed = url->scheme() == "https" && !url->port() && url->username().empty() &&
                       url->password().empty() && !url->query() && !url->fragment() &&
                       (path.empty() || path == "/") && url->has_host() &&
                       is_allowed_gateway_host(url->host(), services);
  if (!allowed) return Error::local("gateway_url_not_allowed", "The Gateway URL is not allowed");
  url->set_path("/v1/account/token-limit-resets");
  return std::move(*url);
}

GatewayResult<http::Headers> gateway_reset_headers(std::string_view access_token, std::string_view idempotency_key,
                                                   std::string_view display_name) {
  if (network_text::trim_unicode_whitespace(access_token).empty())
    return Error::local("invalid_authentication", std::string(display_name) + " login is required");
  if (idempotency_key.empty() || idempotency_key.size() > 128) return invalid_key();
  const std::string bearer = "Bearer " + std::string(access_token);
  if (has_control_byte(bearer))
    return Error::local("invalid_authentication", std::string(display_name) + " access token is invalid");
  if (has_control_byte(idempotency_key)) return invalid_key();
  return http::Headers{{"Authorization", bearer}, {"idempotency-key", std::string(idempotency_key)}};
}

GatewayAccountCommandError gateway_http_error(long status, std::string_view body) {
  std::optional<json::Value> error_object;
  if (auto parsed = json::parse(body); parsed && parsed->is_object() && parsed->contains("error"))
    error_object = (*parsed)["error"];
  auto member = [&](const char *key) -> std::optional<std::string> {
    if (!error_object || !error_object->is_object() || !error_object->contains(key)) return std::nullopt;
    const auto &v = (*error_object)[key];
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  };
  Error out;
  out.code = member("code").value_or("gateway_http_" + std::to_string(status));
  out.message = member("message").value_or("Gateway request failed");
  out.status = static_cast<std::uint16_t>(status);
  return out;
}

GatewayResult<json::Value> get_gateway_account(const GatewayContext &context, std::string_view resource,
                                               std::string_view access_token, std::optional<std::uint16_t> days,
                                               const std::optional<std::string> &group_by) {
  auto path = account_read_path(resource, days, group_by, context.now());
  if (!path) return path.error();
  if (network_text::trim_unicode_whitespace(access_token).empty())
    return Error::local("invalid_authentication", context.display_name + " login is required");

  http::Request request;
  request.url = context.llm_gateway + path.value();
  request.headers = {{"Authorization", "Bearer " + std::string(access_token)}};
  Exchange answer = exchange(context, request);
  if (!answer.head) return unavailable();
  if (!answer.complete) return Error::local("gateway_unavailable", "Unable to read Gateway response");
  const long status = answer.head->status;
  if (!is_2xx(status)) return gateway_http_error(status, answer.body);
  auto body = json::parse(answer.body);
  if (!body) return Error::local("gateway_data_invalid", "Invalid Gateway response");
  if (body->is_object()) {
    if (body->contains("error") && !(*body)["error"].is_null()) return gateway_http_error(status, answer.body);
    if (body->contains("data")) return json::Value((*body)["data"]);
  }
  return std::move(*body);
}

GatewayResult<std::monostate> reset_gateway_token_limit(const GatewayContext &context,
                                                        std::string_view gateway_base_url,
                                                        std::string_view access_token,
                                                        std::string_view idempotency_key) {
  auto url = gateway_reset_url(gateway_base_url, context.services);
  if (!url) return url.error();
  auto headers = gateway_reset_headers(access_token, idempotency_key, context.display_name);
  if (!headers) return headers.error();

  http::Request request;
  request.method = "POST";
  request.url = url.value().href();
  request.headers = std::move(headers.value());
  Exchange answer = exchange(context, request, [](const http::ResponseHead &head) { return is_2xx(head.status); });
  if (!answer.head) return unavailable();
  if (is_2xx(answer.head->status)) return std::monostate{};
  return gateway_http_error(answer.head->status, answer.complete ? answer.body : std::string());
}

}  // namespace ostrel::gateway_account
