#include "app/config/app_config.hpp"

#include "app/config/content_security_policy.hpp"
#include "app/config/default_window_icon.hpp"

namespace ostrel::app_config {
namespace {

using product::kIdentifier;
using product::kProductName;
using product::kUpdaterPublicKey;
using product::kVersion;

constexpr std::string_view kDevUrl = "http://localhost:5273/";

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.user_agent = std::nullopt;
  w.drag_drop_enabled = false;  // the page sees ordinary web drag-and-drop events
  w.center = true;
  w.x = std::nullopt;
  w.y = std::nullopt;
  w.inner_size = {1440, 900};
  w.min_inner_size = Size{900, 640};
  w.max_inner_size = std::nullopt;
  w.prevent_overflow = true;
  w.prevent_overflow_margin = std::nullopt;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.title = std::string(kProductName);
  w.fullscreen = false;
  w.focus = true;
  w.focusable = true;
  w.transparent = false;
  w.maximized = false;
  w.visible = true;
  w.decorations = true;
  w.always_on_bottom = w.always_on_top = false;
  w.visible_on_all_workspaces = false;
  w.content_protected = false;
  w.skip_taskbar = false;
  w.window_classname = std::nullopt;
  w.theme = std::nullopt;
  w.title_bar_style = TitleBarStyle::Overlay;
  w.traffic_light_position = std::nullopt;  // laid out after creation
  w.hidden_title = true;
  w.accept_first_mouse = false;
  w.tabbing_identifier = std::nullopt;
  w.additional_browser_args = std::nullopt;
  w.shadow = true;
  w.window_effects = std::nullopt;
  w.incognito = false;
  w.parent = std::nullopt;
  w.proxy_url = std::nullopt;
  w.zoom_hotkeys_enabled = false;
  w.browser_extensions_enabled = false;
  w.use_https_scheme = false;
  w.devtools = std::nullopt;
  w.background_color = std::nullopt;
  w.background_throttling = std::nullopt;
  w.javascript_disabled = false;
  w.allow_link_preview = true;
  w.disable_input_accessory_view = false;
  w.data_directory = std::nullopt;
  w.data_store_identifier = std::nullopt;
  w.scroll_bar_style = ScrollBarStyle::Default;
  w.activity_name = w.created_by_activity_name = w.requested_by_scene_identifier = std::nullopt;
  w.general_autofill_enabled = true;
  return w;
}

}  // namespace

GeneratedConfig build_with(std::string_view dev_url, std::string_view version) {
  AppConfiguration config;
  config.identity = Identity{std::string(kProductName), std::string(kVersion),
                             std::string(kIdentifier), std::nullopt, std::nullopt};
  config.app.windows.push_back(main_window());

  SecurityConfig &security = config.app.security;
  security.csp = content_security_policy();
  security.dev_csp = std::nullopt;
  security.freeze_prototype = false;
  security.dangerous_disable_asset_csp_modification = false;
  security.asset_protocol_enabled = false;
  security.isolation_pattern = false;
  config.app.tray_icon = false;
  config.app.macos_private_api = false;
  config.app.with_global_script_object = false;
  config.app.enable_gtk_app_id = false;

  auto url = support::parse_url(dev_url);
  if (!url)
    throw ConfigurationPanic("invalid development URL `" + std::string(dev_url) +
                             "`: " + url.error());
  config.build.dev_url = std::move(*url);
  config.build.frontend_dist = "../dist";
  config.bundle.icons = {"icons/ostrel/32x32.png", "icons/ostrel/128x128.png",
                         "icons/ostrel/128x128@2x.png", "icons/ostrel/icon.icns",
                         "icons/ostrel/icon.ico"};
  config.plugins.emplace("updater", nlohmann::json{{"pubkey", std::string(kUpdaterPublicKey)}});

  auto parsed = parse_version(version);
  if (!parsed)
    throw ConfigurationPanic("invalid package version `" + std::string(version) +
                             "`: " + parsed.error());
  PackageInfo package{std::string(kProductName), std::move(*parsed), "you",
                      "A desktop application on a system web view", "app"};

  return GeneratedConfig{std::move(config), default_window_icon(), std::move(package)};
}

GeneratedConfig build() { return build_with(kDevUrl, kVersion); }

std::string updater_public_key(const AppConfiguration &config) {
  auto it = config.plugins.find("updater");
  if (it == config.plugins.end() || !it->second.is_object() || !it->second.contains("pubkey") ||
      !it->second["pubkey"].is_string())
    return {};
  return it->second["pubkey"].get<std::string>();
}

}  // namespace ostrel::app_config
