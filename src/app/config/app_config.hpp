#pragma once
// The generated application configuration: everything the desktop shell needs
// to build the application, as constants of the build. Start-up builds it once
// on a thread of its own and moves it into the shell.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "product/version.hpp"
#include "support/result.hpp"
#include "support/url/url.hpp"

namespace ostrel::app_config {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> schema;
};

struct Size {
  double width = 0;
  double height = 0;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default };

// One configured window. Settings the Linux desktop has no counterpart for are
// kept (they are part of the configuration) and marked; the GTK backend ignores them.
struct WindowConfig {
  std::string label;
  bool create = false;
  std::string url;  // a page of the app scheme, "index.html"
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;  // native handling of dropped files
  bool center = false;
  std::optional<double> x, y;
  Size inner_size;
  std::optional<Size> min_inner_size, max_inner_size;
  bool prevent_overflow = false;
  std::optional<Size> prevent_overflow_margin;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false, always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<std::string> theme;
  // macOS only (overlay titlebar, hidden title, traffic-light position, first
  // mouse, tabbing): the Linux desktop ignores these.
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<Size> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<std::string> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<std::string> background_color;
  std::optional<bool> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;             // macOS only
  bool disable_input_accessory_view = false;  // iOS only
  std::optional<std::string> data_directory;
  std::optional<std::string> data_store_identifier;  // macOS only
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  // Activity and scene names are for mobile targets only.
  std::optional<std::string> activity_name, created_by_activity_name, requested_by_scene_identifier;
  bool general_autofill_enabled = true;
};

struct SecurityConfig {
  std::string csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;  // off: nonces and hashes are added
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;  // empty
  bool isolation_pattern = false;                 // plain page-script pattern
  std::vector<std::string> capabilities;          // none: grants come from the permission table
  std::vector<std::pair<std::string, std::string>> headers;  // none
};

struct AppSection {
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool tray_icon = false;
  bool macos_private_api = false;  // macOS only
  bool with_global_script_object = false;
  bool enable_gtk_app_id = false;
};

struct BuildConfig {
  support::Url dev_url;       // development builds only
  std::string frontend_dist;  // relative to the configuration
  std::optional<std::string> runner, before_dev_command, before_build_command,
      before_bundle_command;
  std::vector<std::string> features;
  bool remove_unused_commands = false;
  std::vector<std::string> additional_watch_folders;
};

struct BundleConfig {
  std::vector<std::string> icons;
  // macOS, iOS and RPM subsections keep the shell's defaults; nothing else is set.
};

struct AppConfiguration {
  Identity identity;
  AppSection app;
  BuildConfig build;
  BundleConfig bundle;
  std::map<std::string, nlohmann::json> plugins;  // facility name -> settings
};

// The product's version, as the package information carries it.
using product::Version;

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // read-only data, not copied
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct GeneratedConfig {
  AppConfiguration config;
  WindowIcon default_icon;
  PackageInfo package;
};

// A value of the configuration failed to parse. Cannot happen with the build's
// constants; the start-up thread turns it into exit status 101.
class ConfigurationPanic : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Builds the configuration. Throws ConfigurationPanic when a value fails to parse.
GeneratedConfig build();

// The build with the two parsed texts replaced, for the failure paths.
GeneratedConfig build_with(std::string_view dev_url, std::string_view version);

using product::parse_version;

// The update-signature public key from the self-updater's settings.
std::string updater_public_key(const AppConfiguration &config);

}  // namespace ostrel::app_config
