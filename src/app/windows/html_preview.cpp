/*
 * Keeps HTML documents in memory under random ids and hands each one back only to the web view
 * whose label registered it. Registration checks the size, draws the id and stores the document
 * with its owner's label; serving looks the id up and compares that label again. An entry goes
 * when its owner releases it or when the owner's web view starts loading a page. The map sits
 * behind one poisonable lock: if it cannot be taken, registering fails, releasing does nothing and
 * serving answers 404.
 */
#include "app/windows/html_preview.hpp"

#include <array>

#include "support/base64.hpp"
#include "support/crypto.hpp"
#include "support/log.hpp"
#include "support/url/url.hpp"

namespace ostrel::html_preview {
namespace {

constexpr std::string_view kTarget = "app_lib::html_preview";

// The sandbox directive leaves out allow-same-origin, so a preview's scripts run in an opaque
// origin, apart from the application's pages. Adding that token would undo the separation.
const std::vector<std::pair<std::string, std::string>> &preview_headers() {
  static const std::vector<std::pair<std::string, std::string>> headers{
      {"Content-Type", "text/html; charset=utf-8"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: "
       "blob:; font-src data:; connect-src 'none'; frame-src 'none'; object-src 'none'; base-uri "
       "'none'; form-action 'none'; sandbox allow-scripts"},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
  };
  return headers;
}

// The id a request names: a GET without a query whose path starts with "/".
std::optional<std::string> requested_id(const shell::SchemeRequest &request) {
  if (request.method != "GET") return std::nullopt;
  auto url = support::parse_url(request.url);
  if (!url || url->query()) return std::nullopt;
  const std::string path = url->path();
  // A hierarchical URL with an empty path has the path "/": the empty id.
  if (path.empty() && !url->has_opaque_path()) return std::string();
  if (path.empty() || path.front() != '/') return std::nullopt;
  // Drops only the first slash: "/abc" gives "abc", while "/a/b" gives "a/b", which matches no
  // entry because base64url has no slash.
  return std::string(path, 1);
}

}  // namespace

Result<std::string> register_html_preview(HtmlPreviews &previews, const std::string &window_label,
                                          std::string html) {
  return register_html_preview(previews, window_label, std::move(html), support::fill_random);
}

Result<std::string> register_html_preview(HtmlPreviews &previews, const std::string &window_label,
                                          std::string html, const RandomSource &random) {
  if (html.size() > kMaxHtmlBytes) return fail("html_preview_too_large");
  std::array<std::uint8_t, kIdRandomBytes> bytes{};
  if (!random(bytes)) return fail("html_preview_random_failed");
  std::string id = support::encode_base64url(bytes);
  // Read before the document is moved into the map, since the log line still needs it.
  const std::size_t size = html.size();
  {
    auto map = previews.previews.lock();
    if (!map) return fail("html_preview_unavailable");
    map->insert_or_assign(id, HtmlPreview{window_label, std::move(html)});
  }
  log::info(kTarget, "module=html_preview stage=register bytes={} outcome=success", size);
  return id;
}

void release_html_preview(HtmlPreviews &previews, const std::string &window_label,
                          const std::string &id) {
  auto map = previews.previews.lock();
  if (!map) return;
  // An unknown id and another window's id are passed over alike, so the caller cannot tell them
  // apart.
  if (auto it = map->find(id); it != map->end() && it->second.owner_label == window_label)
    map->erase(it);
}

void release_window_previews(HtmlPreviews &previews, const std::string &label) {
  auto map = previews.previews.lock();
  if (!map) return;
  std::erase_if(*map, [&](const auto &entry) { return entry.second.owner_label == label; });
}

shell::SchemeResponse serve_preview(HtmlPreviews &previews, const std::string &webview_label,
                                    const shell::SchemeRequest &request) {
  // Starts as a refusal, so a malformed request, an unknown id, a foreign owner and a failed lock
  // give the same answer.
  shell::SchemeResponse response;
  response.status = 404;
  response.headers = preview_headers();
  if (auto id = requested_id(request)) {
    auto map = previews.previews.lock();
    if (map) {
      if (auto it = map->find(*id); it != map->end() && it->second.owner_label == webview_label) {
        response.status = 200;
        // Copied rather than moved, because the same preview may be requested again.
        response.body.assign(it->second.html.begin(), it->second.html.end());
      }
    }
  }
  return response;
}

shell::SchemeResponse serve_preview(shell::App &app, const std::string &webview_label,
                                    const shell::SchemeRequest &request) {
  return serve_preview(app.state<HtmlPreviews>(), webview_label, request);
}

void on_page_load(shell::App &app, const shell::PageLoad &load) {
  // Dropping at a later event would also take previews the new page had registered while loading.
  if (load.event != shell::PageLoadEvent::Started) return;
  release_window_previews(app.state<HtmlPreviews>(), load.label);
}

}  // namespace ostrel::html_preview
