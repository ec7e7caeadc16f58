#include "app/permissions/manifest.hpp"

#include <string_view>

#include "app/permissions/facility_commands.hpp"

namespace ostrel::permissions {
namespace {

using Names = std::vector<std::string_view>;
using commands::all;

// One facility as written down: its commands and the members of its default
// set in their stored order. The permissions follow from the commands:
// "allow-<name>" and "deny-<name>" with underscores as hyphens.
struct FacilityDef {
  std::string_view key;
  Names commands;
  Names default_set;
};

const std::vector<FacilityDef> &facility_defs() {
  static const std::vector<FacilityDef> defs = {
      {"core",
       {},
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       all(commands::kApp),
       {"allow-version", "allow-name", "allow-toolkit-version", "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
        "allow-supports-multiple-windows"}},
      {"core:event",
       all(commands::kEvent),
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       all(commands::kImage),
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       all(commands::kMenu),
       {"allow-new",
        "allow-append",
        "allow-prepend",
        "allow-insert",
        "allow-remove",
        "allow-remove-at",
        "allow-items",
        "allow-get",
        "allow-popup",
        "allow-create-default",
        "allow-set-as-app-menu",
        "allow-set-as-window-menu",
        "allow-text",
        "allow-set-text",
        "allow-is-enabled",
        "allow-set-enabled",
        "allow-set-accelerator",
        "allow-set-as-windows-menu-for-nsapp",
        "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked",
        "allow-set-checked",
        "allow-set-icon"}},
      {"core:path",
       all(commands::kPath),
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", all(commands::kResources), {"allow-close"}},
      {"core:tray",
       all(commands::kTray),
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template",
        "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       all(commands::kWebview),
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window",
       all(commands::kWindow),
       {"allow-get-all-windows",    "allow-scale-factor",
        "allow-inner-position",     "allow-outer-position",
        "allow-inner-size",         "allow-outer-size",
        "allow-is-fullscreen",      "allow-is-minimized",
        "allow-is-maximized",       "allow-is-focused",
        "allow-is-decorated",       "allow-is-resizable",
        "allow-is-maximizable",     "allow-is-minimizable",
        "allow-is-closable",        "allow-is-visible",
        "allow-is-enabled",         "allow-title",
        "allow-current-monitor",    "allow-primary-monitor",
        "allow-monitor-from-point", "allow-available-monitors",
        "allow-cursor-position",    "allow-theme",
        "allow-is-always-on-top",   "allow-activity-name",
        "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
      {"dialog", all(commands::kDialog), {"allow-message", "allow-save", "allow-open"}},
      {"log", all(commands::kLog), {"allow-log"}},
      {"notification",
       all(commands::kNotification),
       {"allow-is-permission-granted", "allow-request-permission", "allow-notify",
        "allow-register-action-types", "allow-register-listener", "allow-cancel",
        "allow-get-pending", "allow-remove-active", "allow-get-active", "allow-check-permissions",
        "allow-show", "allow-batch", "allow-list-channels", "allow-delete-channel",
        "allow-create-channel", "allow-permission-state"}},
      {"shell", all(commands::kShell), {"allow-open"}},
      {"store",
       all(commands::kStore),
       {"allow-load", "allow-get-store", "allow-set", "allow-get", "allow-has", "allow-delete",
        "allow-clear", "allow-reset", "allow-keys", "allow-values", "allow-entries", "allow-length",
        "allow-reload", "allow-save"}},
      {"updater",
       all(commands::kUpdater),
       {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
  return defs;
}

std::string hyphenated(std::string_view command) {
  std::string out(command);
  for (char &c : out)
    if (c == '_') c = '-';
  return out;
}

void add(Manifest &manifest, std::string identifier, std::vector<std::string> allowed,
         std::vector<std::string> denied) {
  Permission permission{identifier, std::move(allowed), std::move(denied)};
  manifest.permissions.emplace(std::move(identifier), std::move(permission));
}

}  // namespace

ManifestMap facility_manifests() {
  ManifestMap map;
  for (const auto &def : facility_defs()) {
    Manifest manifest;
    for (std::string_view command : def.commands) {
      std::string name(command);
      add(manifest, "allow-" + hyphenated(command), {name}, {});
      add(manifest, "deny-" + hyphenated(command), {}, {name});
    }
    if (def.key == "dialog") {
      // The dialog's ask and confirm panels are variants of its message command.
      for (const char *variant : {"ask", "confirm"}) {
        add(manifest, std::string("allow-") + variant, {"message"}, {});
        add(manifest, std::string("deny-") + variant, {}, {"message"});
      }
    }
    PermissionSet defaults{"default", "", {}};
    for (std::string_view member : def.default_set) defaults.members.emplace_back(member);
    manifest.default_set = std::move(defaults);
    map.emplace(std::string(def.key), std::move(manifest));
  }
  return map;
}

std::string facility_name(const std::string &facility_key) {
  constexpr std::string_view core = "core:";
  if (facility_key.starts_with(core)) return facility_key.substr(core.size());
  return facility_key;
}

std::string command_key(const std::string &facility_key, const std::string &command) {
  return "plugin:" + facility_name(facility_key) + "|" + command;
}

}  // namespace ostrel::permissions
