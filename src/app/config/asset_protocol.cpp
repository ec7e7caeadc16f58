#include "app/config/asset_protocol.hpp"

#include <array>

#include "app/config/content_security_policy.hpp"
#include "support/log.hpp"
#include "support/url/encoding.hpp"

namespace ostrel::embedded_assets {
namespace {

// Control bytes of a decoded path are shown escaped so a request cannot forge log lines.
std::string printable(std::string_view path) {
  std::string out;
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
      out += fmt::format("\\x{:02x}", byte);
    else
      out += c;
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<ResolvedAsset> resolve(const AssetSource &assets, std::string_view request_path) {
  std::string path = support::url_detail::percent_decode(request_path);
  if (!path.empty() && path.back() == '/') path.pop_back();
  const std::size_t first = path.find_first_not_of('/');
  path = first == std::string::npos ? std::string() : path.substr(first);
  if (path.empty()) path = "index.html";

  const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html",
                                                 "index.html"};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::string key = "/" + candidates[i];
    if (auto bytes = assets.get(key)) return ResolvedAsset{std::move(key), std::move(*bytes)};
    if (i + 1 < candidates.size())
      log::debug(kLogTarget, "asset `{}` not found; falling back to `{}`", printable(candidates[i]),
                 printable(candidates[i + 1]));
  }
  log::error(kLogTarget, "asset `{}` not found", printable(path));
  return std::nullopt;
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},
      {".json", "application/json"}, {".map", "application/json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},      {".avif", "image/avif"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},
      {".txt", "text/plain"},        {".md", "text/markdown"},
      {".wasm", "application/wasm"}, {".webmanifest", "application/manifest+json"},
      {".mp3", "audio/mpeg"},        {".mp4", "video/mp4"},
      {".webm", "video/webm"},       {".wav", "audio/wav"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string_view ext = path.substr(dot);
  for (const auto &[e, type] : kTypes) {
    if (e.size() != ext.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < e.size() && same; ++i)
      same =
          e[i] == (ext[i] >= 'A' && ext[i] <= 'Z' ? static_cast<char>(ext[i] - 'A' + 'a') : ext[i]);
    if (same) return type;
  }
  return "application/octet-stream";
}

AssetResponse serve_asset(const AssetSource &assets, std::string_view request_path,
                          std::string_view policy) {
  AssetResponse response;
  auto asset = resolve(assets, request_path);
  if (!asset) {
    response.status = 404;
    return response;
  }
  std::vector<std::pair<std::string, std::string>> headers;
  headers.emplace_back("Content-Type", std::string(mime_type(asset->key)));
  if (ends_with(asset->key, ".html")) {
    auto nonces = app_config::fresh_page_nonces();
    if (!nonces) {
      log::error(kLogTarget, "cannot serve `{}`: {}", asset->key, nonces.error());
      response.status = 500;
      return response;
    }
    headers.emplace_back("Content-Security-Policy",
                         app_config::served_page_policy(policy, assets.script_hashes(),
                                                        assets.page_hashes(asset->key), *nonces));
  }
  response.status = 200;
  response.headers = std::move(headers);
  response.body = std::move(asset->bytes);
  return response;
}

}  // namespace ostrel::embedded_assets
