#pragma once
// How the app scheme answers a request of the main window from the embedded
// web interface: path resolution with its fallbacks, the MIME type, and the
// per-response content security policy of HTML pages.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/config/embedded_assets.hpp"

namespace ostrel::embedded_assets {

inline constexpr std::string_view kLogTarget = "app_lib::embedded_assets";

struct ResolvedAsset {
  std::string key;    // the entry that answered, "/index.html"
  std::string bytes;  // its original contents
};

// Percent-decodes the URL path, drops one trailing "/", reads "" as
// "index.html", then tries the path, path + ".html", path + "/index.html" and
// "index.html" in turn, logging each fallback at debug level and a final miss
// at error level.
std::optional<ResolvedAsset> resolve(const AssetSource &assets, std::string_view request_path);

// The Content-Type of a path by its extension; application/octet-stream otherwise.
std::string_view mime_type(std::string_view path);

struct AssetResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
};

// The answer to one request path. `policy` is the configured content security
// policy; HTML answers carry it with the script hashes and fresh nonces added.
AssetResponse serve_asset(const AssetSource &assets, std::string_view request_path,
                          std::string_view policy);

}  // namespace ostrel::embedded_assets
