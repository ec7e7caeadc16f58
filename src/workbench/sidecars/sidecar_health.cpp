#include "workbench/sidecars/sidecar_health.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "support/stop_scope.hpp"
#include "support/sys_error.hpp"
#include "support/unique_fd.hpp"
#include "support/url/url.hpp"

namespace ostrel::workbench_sidecar_installer {

Result<std::uint16_t> allocate_port() {
  support::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail("failed to allocate Workbench Sidecar port: " + support::errno_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 1) != 0)
    return fail("failed to allocate Workbench Sidecar port: " + support::errno_text(errno));
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
    return fail("failed to read Workbench Sidecar port: " + support::errno_text(errno));
  return ntohs(address.sin_port);
}

std::string join_url_path(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  return url;
}

bool probe_http_ok(const support::http::Client &client, const std::string &url,
                   const std::atomic<bool> *exiting) {
  auto start = support::parse_url(url);
  if (!start) return false;
  // One budget, the client's time-out, for the probe and all its hops.
  const auto deadline =
      std::chrono::steady_clock::now() + client.config().timeout.value_or(kHealthRequestTimeout);
  support::Url current = *start;
  for (int hop = 0; hop <= kMaxHealthRedirects; ++hop) {
    if (hop > 0 && ((exiting != nullptr && exiting->load()) || support::stop_requested()))
      return false;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return false;
    support::http::Request request;
    request.url = current.href();
    request.timeout = left;
    // The status and a redirect's Location are all that count: stop before the body.
    long status = 0;
    std::optional<std::string> location;
    support::http::StreamHandler handler;
    handler.on_head = [&](const support::http::ResponseHead &head) {
      status = head.status;
      if (auto value = support::http::find_header(head.headers, "location")) location = std::string(*value);
      return false;
    };
    handler.on_body = [](std::string_view) { return false; };
    (void)client.stream(request, handler);
    if (status >= 200 && status <= 299) return true;
    if (status < 300 || status > 399 || !location) return false;
    // Only a redirect that stays on the sidecar's own origin is followed.
    auto next = support::parse_url(*location, current);
    if (!next || !support::same_origin(next->origin(), start->origin())) return false;
    current = std::move(*next);
  }
  return false;
}

Result<support::http::Client> health_client() {
  support::http::ClientConfig config;
  config.timeout = kHealthRequestTimeout;
  config.proxy.mode = support::http::ProxyMode::None;
  config.redirects.follow = false;
  auto client = support::http::Client::create(std::move(config));
  if (!client) return fail("failed to create Workbench health client: " + client.error().message);
  return std::move(client).value();
}

Result<bool> check_health_paths(const std::string &base_url, std::string_view health_path,
                                std::string_view version_path) {
  auto client = OSTREL_TRY(health_client());
  if (!probe_http_ok(client, join_url_path(base_url, health_path))) return false;
  return probe_http_ok(client, join_url_path(base_url, version_path));
}

}  // namespace ostrel::workbench_sidecar_installer
