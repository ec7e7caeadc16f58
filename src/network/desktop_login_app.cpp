// The login listener's view of the running application, and the legal links.

#include "network/desktop_login.hpp"
#include "support/log.hpp"
#include "support/url/url.hpp"

namespace ostrel::desktop_login {

LoginHooks app_hooks(shell::App &app) {
  LoginHooks hooks;
  hooks.emit = [&app](std::string_view event, const support::json::Value &payload) {
    return app.emit(std::string(event), shell::Json(payload));
  };
  hooks.focus_main_window = [&app] {
    auto main = app.get_webview_window("main");
    if (!main) return;
    if (auto *focus = app.try_state<MainWindowFocus>(); focus && focus->before) focus->before();
    (void)main->show();
    (void)main->set_focus();
  };
  hooks.close_login_window = [&app] {
    auto login = app.get_webview_window(std::string(kLoginWindow));
    if (!login) return;
    if (auto closed = login->close(); !closed)
      log::warn("app_lib::desktop_login", "failed to close desktop login window: {}", closed.error());
  };
  return hooks;
}

bool legal_url_allowed(std::string_view window_label, std::string_view url,
                       const build_variant::BrandLinks &links) {
  auto parsed = support::parse_url(url);
  if (!parsed) return false;
  if (window_label != kLoginWindow && window_label != "main") return false;
  if (parsed->scheme() != "https" || parsed->has_credentials()) return false;
  for (const std::string *link : {&links.terms_of_service, &links.privacy_policy}) {
    auto link_url = support::parse_url(*link);
    if (!link_url) continue;
    std::string prefix = link_url->path();
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    if (prefix.empty()) continue;
    if (!support::same_origin(parsed->origin(), link_url->origin())) continue;
    const std::string path = parsed->path();
    if (path == prefix || (path.starts_with(prefix) && path[prefix.size()] == '/')) return true;
  }
  return false;
}

Status open_legal_url(std::string_view window_label, std::string_view url,
                      const build_variant::BrandLinks &links, shell::Launcher &launcher) {
  if (!legal_url_allowed(window_label, url, links)) return fail("Login legal link is not allowed");
  auto parsed = support::parse_url(url);
  shell::LaunchRequest request;
  request.kind = shell::LaunchKind::OpenUrl;
  request.target = parsed->href();
  return launcher.launch(request);
}

}  // namespace ostrel::desktop_login
