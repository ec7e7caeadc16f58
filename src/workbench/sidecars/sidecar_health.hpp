#pragma once
// The loopback port of a sidecar and its health and version probes.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/http/client.hpp"
#include "support/result.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr std::chrono::milliseconds kHealthRequestTimeout{2000};

// A port the system assigned to a listener on 127.0.0.1, closed again.
Result<std::uint16_t> allocate_port();

// The base without its trailing "/"s, then the path with one leading "/".
std::string join_url_path(std::string_view base, std::string_view path);

// Redirects a probe follows, each within the probed URL's origin.
inline constexpr int kMaxHealthRedirects = 10;

// GET; true only for a response with a 2xx status. A redirect is followed
// while it stays on the probed URL's origin (the sidecar's loopback address);
// one that leaves it is not healthy. The client's time-out bounds the whole
// probe, its redirects included; between hops the probe gives up once
// `exiting` is set (the application's exit stop-all) or its run time stops.
bool probe_http_ok(const support::http::Client &client, const std::string &url,
                   const std::atomic<bool> *exiting = nullptr);

// The client of the probes: 2 s per request, no proxy; redirects are
// followed by probe_http_ok alone.
Result<support::http::Client> health_client();

// The health path, and only when it answers, the version path.
Result<bool> check_health_paths(const std::string &base_url, std::string_view health_path,
                                std::string_view version_path);

}  // namespace ostrel::workbench_sidecar_installer
