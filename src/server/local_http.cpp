#include "server/local_http.hpp"

namespace ostrel::veltan_server {

support::http::Outcome<support::http::Client> local_client(std::chrono::milliseconds timeout) {
  support::http::ClientConfig config;
  config.timeout = timeout;
  config.redirects.follow = false;
  config.proxy.mode = support::http::ProxyMode::None;
  return support::http::Client::create(std::move(config));
}

support::http::Request local_request(std::string method, const LocalConnection &connection,
                                     std::string_view path) {
  support::http::Request request;
  request.method = std::move(method);
  request.url = join_local_url(connection.base_url, path);
  if (const std::string *auth = find_entry(connection.headers, "authorization"))
    request.headers.push_back({"authorization", *auth});
  request.max_body_bytes = kMaxLocalReplyBytes;
  return request;
}

}  // namespace ostrel::veltan_server
