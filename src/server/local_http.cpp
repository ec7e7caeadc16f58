/*
 * Builds clients and requests for the local server and runs them as streams that can be cut short.
 * send_for_status stops at the head, while send_for_body collects chunks up to a bound. In both,
 * the handlers leave their findings in locals that are read before the stream's own result.
 */
#include "server/local_http.hpp"

#include <charconv>

namespace ostrel::veltan_server {

namespace http = support::http;

namespace {

// The whole header must be one decimal number; an empty, overflowing or otherwise malformed one
// counts as undeclared.
std::optional<std::uint64_t> declared_length(const http::Headers &headers) {
  auto text = http::find_header(headers, "content-length");
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

http::Outcome<http::Client> local_client(std::chrono::milliseconds timeout) {
  http::ClientConfig config;
  config.timeout = timeout;
  // A redirect comes back as its own status, which is_success turns down.
  config.redirects.follow = false;
  config.proxy.mode = http::ProxyMode::None;
  return http::Client::create(std::move(config));
}

http::Request local_request(std::string method, const LocalConnection &connection,
                            std::string_view path) {
  http::Request request;
  request.method = std::move(method);
  request.url = join_local_url(connection.base_url, path);
  if (const std::string *auth = find_entry(connection.headers, "authorization"))
    request.headers.push_back({"authorization", *auth});
  return request;
}

http::Outcome<long> send_for_status(const http::Client &client, const http::Request &request) {
  std::optional<long> status;
  http::StreamHandler handler;
  // The head is all these calls need: the transfer ends there, whatever
  // size of body follows.
  handler.on_head = [&](const http::ResponseHead &head) {
    status = head.status;
    return false;
  };
  auto head = client.stream(request, handler);
  // Looked at first, because ending the transfer from the handler may surface as a stream error
  // although the status is known.
  if (status) return *status;
  if (!head) return head.error();
  return head->status;
}

http::Outcome<LocalReply> send_for_body(const http::Client &client, const http::Request &request,
                                        std::uint64_t max_body_bytes) {
  LocalReply reply;
  std::string body;
  bool too_large = false;
  http::StreamHandler handler;
  handler.on_head = [&](const http::ResponseHead &head) {
    reply.status = head.status;
    if (auto length = declared_length(head.headers)) {
      // The assignment yields true, so the handler returns false and stops the transfer. A length
      // equal to the bound passes.
      if (*length > max_body_bytes) return !(too_large = true);
      body.reserve(static_cast<std::size_t>(*length));
    }
    return true;
  };
  handler.on_body = [&](std::string_view chunk) {
    // Counts what really arrives, since the length may be undeclared.
    if (body.size() + chunk.size() > max_body_bytes) return !(too_large = true);
    body.append(chunk);
    return true;
  };
  auto head = client.stream(request, handler);
  if (too_large) return reply;
  if (!head) return head.error();
  reply.status = head->status;
  reply.body = std::move(body);
  return reply;
}

}  // namespace ostrel::veltan_server
