#include "app/config/app_config.hpp"

#include <charconv>

#include "app/config/content_security_policy.hpp"
#include "app/config/default_window_icon.hpp"

namespace ostrel::app_config {
namespace {

constexpr std::string_view kProductName = "Ostrel";
constexpr std::string_view kVersion = "2.1.4";
constexpr std::string_view kIdentifier = "example.ostrel.desktop";
constexpr std::string_view kDevUrl = "http://localhost:5273/";

// base64 of the minisign public-key file whose secret half signs update
// packages. The secret is kept by release engineering, never in this tree.
constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDdCOTEzNjkwNTc4RkIzMwpSV1F6KzNnRmFSTzVSeGVCcnMzNi9zVzZ5MXUwdi9kTmZUaE1UOVFHYWVnMW03R3orWnlKbXVsawo=";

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

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

Result<std::uint64_t> version_number(std::string_view part, std::string_view what) {
  if (!digits(part)) return fail(std::string(what) + " is not a number");
  if (part.size() > 1 && part[0] == '0') return fail(std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size())
    return fail(std::string(what) + " is too large");
  return value;
}

bool identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id =
        s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty()) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
        return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  Version v;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build_metadata = std::string(core.substr(plus + 1));
    if (!identifiers(v.build_metadata)) return fail("invalid build metadata");
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    if (!identifiers(v.pre_release)) return fail("invalid pre-release");
    core = core.substr(0, dash);
  }
  const auto d1 = core.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos)
    return fail("expected MAJOR.MINOR.PATCH");
  auto major = version_number(core.substr(0, d1), "major");
  if (!major) return fail(major.error());
  auto minor = version_number(core.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return fail(minor.error());
  auto patch = version_number(core.substr(d2 + 1), "patch");
  if (!patch) return fail(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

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
