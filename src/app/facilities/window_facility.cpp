#include <set>

#include "app/facilities/args.hpp"
#include "app/facilities/core_facilities.hpp"
#include "app/permissions/pattern.hpp"

namespace ostrel::facilities {
namespace {

// Window commands the tables grant that this shell's window interface has no
// operation for; each is refused with a text naming it.
const std::set<std::string> &missing_window_commands() {
  static const std::set<std::string> names = {"activity_name",
                                              "available_monitors",
                                              "current_monitor",
                                              "cursor_position",
                                              "inner_position",
                                              "inner_size",
                                              "internal_toggle_maximize",
                                              "is_always_on_top",
                                              "is_closable",
                                              "is_decorated",
                                              "is_enabled",
                                              "is_focused",
                                              "is_maximizable",
                                              "is_maximized",
                                              "is_minimizable",
                                              "is_minimized",
                                              "is_resizable",
                                              "monitor_from_point",
                                              "outer_position",
                                              "outer_size",
                                              "primary_monitor",
                                              "scale_factor",
                                              "scene_identifier",
                                              "theme",
                                              "start_dragging",
                                              "set_position",
                                              "set_size",
                                              "set_title",
                                              "set_background_color",
                                              "set_theme"};
  return names;
}

std::string target_label(const Args &args, const shell::CommandRequest &request) {
  const Json &label = args.raw("label");
  return label.is_string() ? label.get<std::string>() : request.webview_label;
}

template <class T>
Result<Json> value(const Result<T> &result) {
  if (!result) return fail(result.error());
  return Json(*result);
}

Result<Json> done(const Status &status) {
  if (!status) return fail(status.error());
  return Json();
}

Result<Json> run(shell::App &app, const std::string &command, shell::CommandRequest &request) {
  auto args = OSTREL_TRY(Args::of(request));
  if (command == "get_all_windows") return Json(app.webview_windows());
  if (missing_window_commands().contains(command))
    return fail("the window command " + command + " is not available in this shell");
  auto window = app.get_webview_window(target_label(args, request));
  if (!window) return fail("window not found");
  if (command == "title") return value(window->title());
  if (command == "is_visible") return value(window->is_visible());
  if (command == "is_fullscreen") return value(window->is_fullscreen());
  if (command == "show") return done(window->show());
  if (command == "set_focus") return done(window->set_focus());
  if (command == "unminimize") return done(window->unminimize());
  if (command == "close") return done(window->close());
  return done(window->destroy());  // "destroy"
}

// Pages of the application's own (relative) or web addresses; nothing else
// (no file:, data: or script addresses) may be loaded into a new window.
Status check_url(const std::string &url) {
  auto colon = url.find(':');
  auto slash = url.find('/');
  bool has_scheme = colon != std::string::npos && (slash == std::string::npos || colon < slash);
  if (!has_scheme) return ok();
  if (url.starts_with("https://") || url.starts_with("http://")) return ok();
  return fail("a window may only load the application's pages or an http(s) address");
}

Result<Json> create_webview_window(shell::App &app, const Args &args) {
  auto options = OSTREL_TRY(args.object("options"));
  shell::WindowConfig config;
  config.label = OSTREL_TRY(options.string("label"));
  // The windows the web interface opens: the login window and meeting windows.
  if (config.label != "desktop-login" && !permissions::wildcard_match("meeting-*", config.label))
    return fail("the web interface may not open a window labelled " + config.label);
  if (app.get_webview_window(config.label))
    return fail("a window labelled " + config.label + " already exists");
  config.url = OSTREL_TRY(options.optional_string("url")).value_or("index.html");
  OSTREL_TRY(check_url(config.url));
  config.title = OSTREL_TRY(options.optional_string("title")).value_or("");
  auto dimension = [&](const char *key, int fallback) -> Result<int> {
    const Json &v = options.raw(key);
    if (v.is_null()) return fallback;
    if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > 100000)
      return fail(std::string("invalid option `") + key + "`");
    return static_cast<int>(v.get<double>());
  };
  config.width = OSTREL_TRY(dimension("width", config.width));
  config.height = OSTREL_TRY(dimension("height", config.height));
  config.min_width = OSTREL_TRY(dimension("minWidth", 0));
  config.min_height = OSTREL_TRY(dimension("minHeight", 0));
  config.center = OSTREL_TRY(options.boolean("center", false));
  config.visible = OSTREL_TRY(options.boolean("visible", true));
  config.create_at_start = false;
  OSTREL_TRY(app.create_window(config));
  return Json();
}

}  // namespace

shell::Facility window_facility() {
  return shell::Facility{
      "window", [](shell::App &app, const std::string &command, shell::CommandRequest &request,
                   const shell::Json &) {
        static const std::set<std::string> carried = {"get_all_windows", "title", "is_visible",
                                                      "is_fullscreen",   "show",  "set_focus",
                                                      "unminimize",      "close", "destroy"};
        if (!carried.contains(command) && !missing_window_commands().contains(command))
          return false;
        answer(request, run(app, command, request));
        return true;
      }};
}

shell::Facility webview_facility() {
  return shell::Facility{
      "webview", [](shell::App &app, const std::string &command, shell::CommandRequest &request,
                    const shell::Json &) {
        auto result = [&]() -> Result<Json> {
          auto args = OSTREL_TRY(Args::of(request));
          if (command == "create_webview_window") return create_webview_window(app, args);
          if (command == "get_all_webviews") {
            // Each window carries one web view under its own label.
            Json out = Json::array();
            for (const auto &label : app.webview_windows())
              out.push_back(Json{{"label", label}, {"windowLabel", label}});
            return out;
          }
          if (command == "webview_close") {
            auto window = app.get_webview_window(target_label(args, request));
            if (!window) return fail("webview not found");
            return done(window->destroy());
          }
          return fail("the webview command " + command + " is not available in this shell");
        };
        static const std::set<std::string> known = {
            "create_webview_window",    "get_all_webviews", "webview_close",
            "internal_toggle_devtools", "webview_position", "webview_size"};
        if (!known.contains(command)) return false;
        answer(request, result());
        return true;
      }};
}

}  // namespace ostrel::facilities
