/*
 * Provides fixed lists of command names, with one helper that copies a list and one that searches
 * it. The lists hold bare names, and some names occur in several of them, such as "set_icon" for
 * menu, tray and window, so a name identifies a command only together with its facility. In byte
 * order the underscore comes before lowercase letters, which puts "set_min_size" ahead of
 * "set_minimizable"; a new name has to be placed by the same rule. The arrays are inline
 * constexpr, so every source file that includes them shares the same objects.
 */
#pragma once
// The commands of each facility the web interface can call, in byte order.
// Each list is written once: the manifests make an allow and a deny
// permission of every command, and the permission table grants a whole list
// where its windows get every command of the facility.

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::permissions::commands {

// Every command of one list, as the tables hold them.
inline std::vector<std::string_view> all(std::span<const std::string_view> list) {
  // Copies the views but not the characters. With the lists below, the views point to string
  // literals, which live as long as the program, so the vector may be kept or extended freely. The
  // span takes its length from the array type, so a name added to a list is picked up with no
  // count to update. The order is kept: kEvent gives "emit", "emit_to", "listen", "unlisten".
  return {list.begin(), list.end()};
}

// Whether the command is one of the list's.
inline bool has(std::span<const std::string_view> list, std::string_view command) {
  // Compares whole names, case included, from the front of the list, so it does not depend on the
  // byte order. The command must come without its facility: "open" is found in kShell, while
  // "shell|open" is not. An empty list gives false.
  return std::ranges::find(list, command) != list.end();
}

// "core:app"
inline constexpr std::string_view kApp[] = {"app_hide",
                                            "app_show",
                                            "bundle_type",
                                            "default_window_icon",
                                            "fetch_data_store_identifiers",
                                            "identifier",
                                            "name",
                                            "register_listener",
                                            "remove_data_store",
                                            "remove_listener",
                                            "set_app_theme",
                                            "set_dock_visibility",
                                            "supports_multiple_windows",
                                            "toolkit_version",
                                            "version"};

// "core:event"
inline constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};

// "core:image"
inline constexpr std::string_view kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};

// "core:menu"
inline constexpr std::string_view kMenu[] = {"append",
                                             "create_default",
                                             "get",
                                             "insert",
                                             "is_checked",
                                             "is_enabled",
                                             "items",
                                             "new",
                                             "popup",
                                             "prepend",
                                             "remove",
                                             "remove_at",
                                             "set_accelerator",
                                             "set_as_app_menu",
                                             "set_as_help_menu_for_nsapp",
                                             "set_as_window_menu",
                                             "set_as_windows_menu_for_nsapp",
                                             "set_checked",
                                             "set_enabled",
                                             "set_icon",
                                             "set_text",
                                             "text"};

// "core:path"
inline constexpr std::string_view kPath[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};

// "core:resources"
inline constexpr std::string_view kResources[] = {"close"};

// "core:tray"
inline constexpr std::string_view kTray[] = {"get_by_id",
                                             "new",
                                             "remove_by_id",
                                             "set_icon",
                                             "set_icon_as_template",
                                             "set_icon_with_as_template",
                                             "set_menu",
                                             "set_show_menu_on_left_click",
                                             "set_temp_dir_path",
                                             "set_title",
                                             "set_tooltip",
                                             "set_visible"};

// "core:webview"
inline constexpr std::string_view kWebview[] = {"clear_all_browsing_data",
                                                "create_webview",
                                                "create_webview_window",
                                                "get_all_webviews",
                                                "internal_toggle_devtools",
                                                "print",
                                                "reparent",
                                                "set_webview_auto_resize",
                                                "set_webview_background_color",
                                                "set_webview_focus",
                                                "set_webview_position",
                                                "set_webview_size",
                                                "set_webview_zoom",
                                                "webview_close",
                                                "webview_hide",
                                                "webview_position",
                                                "webview_show",
                                                "webview_size"};

// "core:window"
inline constexpr std::string_view kWindow[] = {"activity_name",
                                               "available_monitors",
                                               "center",
                                               "close",
                                               "create",
                                               "current_monitor",
                                               "cursor_position",
                                               "destroy",
                                               "get_all_windows",
                                               "hide",
                                               "inner_position",
                                               "inner_size",
                                               "internal_toggle_maximize",
                                               "is_always_on_top",
                                               "is_closable",
                                               "is_decorated",
                                               "is_enabled",
                                               "is_focused",
                                               "is_fullscreen",
                                               "is_maximizable",
                                               "is_maximized",
                                               "is_minimizable",
                                               "is_minimized",
                                               "is_resizable",
                                               "is_visible",
                                               "maximize",
                                               "minimize",
                                               "monitor_from_point",
                                               "outer_position",
                                               "outer_size",
                                               "primary_monitor",
                                               "request_user_attention",
                                               "scale_factor",
                                               "scene_identifier",
                                               "set_always_on_bottom",
                                               "set_always_on_top",
                                               "set_background_color",
                                               "set_badge_count",
                                               "set_badge_label",
                                               "set_closable",
                                               "set_content_protected",
                                               "set_cursor_grab",
                                               "set_cursor_icon",
                                               "set_cursor_position",
                                               "set_cursor_visible",
                                               "set_decorations",
                                               "set_effects",
                                               "set_enabled",
                                               "set_focus",
                                               "set_focusable",
                                               "set_fullscreen",
                                               "set_icon",
                                               "set_ignore_cursor_events",
                                               "set_max_size",
                                               "set_maximizable",
                                               "set_min_size",
                                               "set_minimizable",
                                               "set_overlay_icon",
                                               "set_position",
                                               "set_progress_bar",
                                               "set_resizable",
                                               "set_shadow",
                                               "set_simple_fullscreen",
                                               "set_size",
                                               "set_size_constraints",
                                               "set_skip_taskbar",
                                               "set_theme",
                                               "set_title",
                                               "set_title_bar_style",
                                               "set_visible_on_all_workspaces",
                                               "show",
                                               "start_dragging",
                                               "start_resize_dragging",
                                               "theme",
                                               "title",
                                               "toggle_maximize",
                                               "unmaximize",
                                               "unminimize"};

// "dialog"
inline constexpr std::string_view kDialog[] = {"message", "open", "save"};

// "log"
inline constexpr std::string_view kLog[] = {"log"};

// "notification"
inline constexpr std::string_view kNotification[] = {"batch",
                                                     "cancel",
                                                     "check_permissions",
                                                     "create_channel",
                                                     "delete_channel",
                                                     "get_active",
                                                     "get_pending",
                                                     "is_permission_granted",
                                                     "list_channels",
                                                     "notify",
                                                     "permission_state",
                                                     "register_action_types",
                                                     "register_listener",
                                                     "remove_active",
                                                     "request_permission",
                                                     "show"};

// "shell"
inline constexpr std::string_view kShell[] = {"execute", "kill", "open", "spawn", "stdin_write"};

// "store"
inline constexpr std::string_view kStore[] = {"clear", "delete", "entries", "get",   "get_store",
                                              "has",   "keys",   "length",  "load",  "reload",
                                              "reset", "save",   "set",     "values"};

// "updater"
inline constexpr std::string_view kUpdater[] = {"check", "download", "download_and_install",
                                                "install"};

}  // namespace ostrel::permissions::commands
