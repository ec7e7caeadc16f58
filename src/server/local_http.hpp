#pragma once
// HTTP clients for the local server on 127.0.0.1: no proxy of any kind, no
// redirects, one request time-out.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "server/connection.hpp"
#include "support/http/client.hpp"

namespace ostrel::veltan_server {

support::http::Outcome<support::http::Client> local_client(std::chrono::milliseconds timeout);

// Replies that are parsed are small; a body past this is not read as one.
inline constexpr std::uint64_t kMaxLocalReplyBytes = 4 * 1024 * 1024;

// A request to `connection` with its "authorization" header, URL joined per
// join_local_url.
support::http::Request local_request(std::string method, const LocalConnection &connection,
                                     std::string_view path);

// The status of the reply; its body is not read. Fails only when the request
// could not be sent or no head came back.
support::http::Outcome<long> send_for_status(const support::http::Client &client,
                                             const support::http::Request &request);

struct LocalReply {
  long status = 0;
  // None when the body is larger than the bound: an unreadable reply, not a
  // failure to reach the server.
  std::optional<std::string> body;
};

// The reply with its body read up to `max_body_bytes`.
support::http::Outcome<LocalReply> send_for_body(
    const support::http::Client &client, const support::http::Request &request,
    std::uint64_t max_body_bytes = kMaxLocalReplyBytes);

inline bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace ostrel::veltan_server
