#include "app/permissions/permission_table.hpp"

#include <string_view>

#include "app/permissions/facility_commands.hpp"

namespace ostrel::permissions {
namespace {

// The entries a group of commands gets: one window-pattern list per entry.
using Windows = std::vector<std::vector<std::string_view>>;

const Windows kAll = {{"main"}, {"desktop-login"}, {"meeting-*"}};
const Windows kMain = {{"main"}};
const Windows kMeeting = {{"meeting-*"}};
const Windows kMainMeeting = {{"main"}, {"meeting-*"}};
const Windows kMainLogin = {{"main"}, {"desktop-login"}};
const Windows kTogether = {{"desktop-login", "main", "meeting-*"}};
// The store's load: its default set and its own allow once more, for two windows.
const Windows kStoreLoad = {
    {"main"}, {"main"}, {"desktop-login"}, {"desktop-login"}, {"meeting-*"}};

using Names = std::vector<std::string_view>;
using commands::all;

struct Group {
  std::string_view facility;  // the name in the key: "window", not "core:window"
  const Windows &windows;
  Names commands;  // a facility's own names; all(...) where the windows get every one
  std::optional<std::uint64_t> scope_id = std::nullopt;
};

const std::vector<Group> &groups() {
  static const std::vector<Group> list = {
      {"app",
       kAll,
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "toolkit_version", "version"}},
      {"dialog", kMainMeeting, {"open"}},
      {"event", kAll, all(commands::kEvent)},
      {"image", kAll, all(commands::kImage)},
      {"menu", kAll, all(commands::kMenu)},
      {"notification", kMain, all(commands::kNotification)},
      {"path", kAll, all(commands::kPath)},
      {"resources", kAll, all(commands::kResources)},
      {"shell", kMain, {"execute"}, kExecuteScopeId},
      {"shell", kMain, {"kill", "open"}},
      {"store", kAll, {"get", "get_store"}},
      {"store", kStoreLoad, {"load"}},
      {"store",
       kMainLogin,
       {"clear", "delete", "entries", "has", "keys", "length", "reload", "reset", "save", "set",
        "values"}},
      {"tray", kAll, all(commands::kTray)},
      {"updater", kMain, all(commands::kUpdater)},
      {"webview",
       kAll,
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"webview", kMain, {"create_webview_window", "webview_close"}},
      {"window",
       kAll,
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
      {"window", kMainMeeting, {"destroy", "start_dragging"}},
      {"window", kMain, {"set_focus", "show", "unminimize"}},
      {"window", kMeeting, {"close", "set_position", "set_size", "set_title"}},
      {"window", kTogether, {"set_background_color", "set_theme"}},
  };
  return list;
}

}  // namespace

ResolvedTable resolved_permission_table() {
  ResolvedTable table;
  for (const auto &group : groups()) {
    for (std::string_view command : group.commands) {
      auto &entries =
          table.allowed["plugin:" + std::string(group.facility) + "|" + std::string(command)];
      for (const auto &patterns : group.windows) {
        Entry entry;
        entry.windows.assign(patterns.begin(), patterns.end());
        entry.context = Context::local();
        entry.scope_id = group.scope_id;
        entries.push_back(std::move(entry));
      }
    }
  }
  table.scopes = scope_store();
  return table;
}

std::set<std::string> granted_commands(std::string_view facility) {
  std::set<std::string> out;
  for (const auto &group : groups())
    if (group.facility == facility)
      for (std::string_view command : group.commands) out.emplace(command);
  return out;
}

}  // namespace ostrel::permissions
