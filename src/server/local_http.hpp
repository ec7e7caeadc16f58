#pragma once
// HTTP clients for the local server on 127.0.0.1: no proxy of any kind, no
// redirects, one request time-out.

#include <chrono>

#include "server/connection.hpp"
#include "support/http_client.hpp"

namespace ostrel::veltan_server {

support::http::Outcome<support::http::Client> local_client(std::chrono::milliseconds timeout);

// Replies of the local server are small; anything larger is refused.
inline constexpr std::uint64_t kMaxLocalReplyBytes = 4 * 1024 * 1024;

// A request to `connection` with its "authorization" header, URL joined per
// join_local_url.
support::http::Request local_request(std::string method, const LocalConnection &connection,
                                     std::string_view path);

inline bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace ostrel::veltan_server
