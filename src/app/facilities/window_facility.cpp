/*
 * Answers the window and webview commands. For a window command, run finds the target window and
 * either calls it directly or hands over to monitors, change or query; results and errors travel
 * back as Result<Json> and reach the page through answer. Both facilities first compare the
 * command with the names the permission tables grant, and return false for others. New windows
 * come from create_webview_window, which checks label, address and sizes before the application is
 * asked to create anything.
 */
#include <set>
#include <tuple>

#include "app/facilities/args.hpp"
#include "app/facilities/core_facilities.hpp"
#include "app/permissions/pattern.hpp"
#include "app/permissions/permission_table.hpp"

namespace ostrel::facilities {
namespace {

// The window commands the tables grant, each on the window interface.
const std::set<std::string> &window_commands() {
  static const std::set<std::string> names = permissions::granted_commands("window");
  return names;
}

// Without a string label, the command applies to the window it came from.
std::string target_label(const Args &args, const shell::CommandRequest &request) {
  const Json &label = args.raw("label");
  return label.is_string() ? label.get<std::string>() : request.webview_label;
}

template <class T>
Result<Json> value(const Result<T> &result) {
  if (!result) return fail(result.error());
  return Json(*result);
}

// Success without a value is answered as null.
Result<Json> done(const Status &status) {
  if (!status) return fail(status.error());
  return Json();
}

Json monitor_json(const shell::Monitor &m) {
  return Json{{"name", m.name},
              {"size", {{"width", m.width}, {"height", m.height}}},
              {"position", {{"x", m.x}, {"y", m.y}}},
              {"scaleFactor", m.scale_factor}};
}

// The right and bottom edges are excluded: with x 0 and width 1920, 1919 is inside and 1920
// belongs to a monitor starting there, so side-by-side monitors do not both claim a point.
bool contains(const shell::Monitor &m, int x, int y) {
  return x >= m.x && y >= m.y && x < m.x + m.width && y < m.y + m.height;
}

// A size or position: {"<a>":..,"<b>":..}, or that wrapped as {"Logical": ..}
// or {"Physical": ..} (divided by the window's scale).
Result<std::pair<int, int>> pair_value(const Json &value, const char *a, const char *b,
                                       double scale) {
  // A wrapper is recognised by its key being the sole one; v then points inside it, without a
  // copy. At scale 2, {"Physical": {"width": 1601, "height": 1200}} gives 800 and 600, as the
  // casts below cut off fractions.
  const Json *v = &value;
  double divide = 1.0;
  if (v->is_object() && v->size() == 1 && v->contains("Logical")) {
    v = &(*v)["Logical"];
  } else if (v->is_object() && v->size() == 1 && v->contains("Physical")) {
    v = &(*v)["Physical"];
    // A scale of 0 or less would break the division, so 1 is used.
    divide = scale > 0 ? scale : 1.0;
  }
  if (!v->is_object() || !v->contains(a) || !v->contains(b) || !(*v)[a].is_number() ||
      !(*v)[b].is_number())
    return fail(std::string("invalid argument `value`: expected ") + a + " and " + b);
  double x = (*v)[a].get<double>() / divide, y = (*v)[b].get<double>() / divide;
  // Checked before the casts, since converting a double beyond the range of int is undefined.
  if (x < -1e6 || x > 1e6 || y < -1e6 || y > 1e6)
    return fail("invalid argument `value`: out of range");
  return std::pair(static_cast<int>(x), static_cast<int>(y));
}

Result<std::optional<std::array<std::uint8_t, 4>>> colour(const Json &value) {
  if (value.is_null()) return std::optional<std::array<std::uint8_t, 4>>();
  if (!value.is_array() || value.size() < 3 || value.size() > 4)
    return fail("invalid argument `value`: expected [r, g, b] or [r, g, b, a]");
  // Alpha starts opaque for the three-part form: [10, 20, 30] gives 10, 20, 30, 255.
  std::array<std::uint8_t, 4> rgba{0, 0, 0, 255};
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The unsigned test also refuses negative numbers and fractions, before get could convert
    // them.
    if (!value[i].is_number_unsigned() || value[i].get<std::uint64_t>() > 255)
      return fail("invalid argument `value`: colour parts are 0 to 255");
    rgba[i] = static_cast<std::uint8_t>(value[i].get<std::uint64_t>());
  }
  return std::optional(rgba);
}

// Answers from a snapshot of the window's state. A command that neither run nor a row or branch
// here covers ends in the error at the bottom.
Result<Json> query(const std::string &command, const shell::WindowState &s) {
  if (command == "inner_position" || command == "outer_position")
    return Json{{"x", s.x}, {"y", s.y}};
  if (command == "inner_size") return Json{{"width", s.width}, {"height", s.height}};
  if (command == "outer_size") return Json{{"width", s.outer_width}, {"height", s.outer_height}};
  if (command == "scale_factor") return Json(s.scale_factor);
  if (command == "theme") return s.theme ? Json(*s.theme) : Json();
  const std::pair<const char *, bool> flags[] = {{"is_always_on_top", s.always_on_top},
                                                 {"is_closable", s.closable},
                                                 {"is_decorated", s.decorated},
                                                 {"is_enabled", s.enabled},
                                                 {"is_focused", s.focused},
                                                 {"is_maximizable", s.maximizable},
                                                 {"is_maximized", s.maximized},
                                                 {"is_minimizable", s.minimizable},
                                                 {"is_minimized", s.minimized},
                                                 {"is_resizable", s.resizable}};
  for (const auto &[name, flag] : flags)
    if (command == name) return Json(flag);
  return fail("the window command " + command + " is not available in this shell");
}

// Serves the monitor commands with one search: primary_monitor looks for the primary flag, while
// current_monitor and monitor_from_point look for the first monitor containing a point.
// available_monitors returns the full list before that.
Result<Json> monitors(const std::string &command, shell::Window &window, const Args &args) {
  auto list = OSTREL_TRY(window.monitors());
  if (command == "available_monitors") {
    Json out = Json::array();
    for (const auto &m : list) out.push_back(monitor_json(m));
    return out;
  }
  int x = 0, y = 0;
  if (command == "current_monitor") {
    auto s = OSTREL_TRY(window.state());
    // The window's centre decides which monitor is current: x 100 and an outer width of 800 give
    // 500.
    x = s.x + s.outer_width / 2, y = s.y + s.outer_height / 2;
  } else if (command == "monitor_from_point") {
    // Wrapped in an object to reuse pair_value's number and range checks; 1.0 means no scaling.
    auto point =
        OSTREL_TRY(pair_value(Json{{"x", args.raw("x")}, {"y", args.raw("y")}}, "x", "y", 1.0));
    std::tie(x, y) = point;
  }
  for (const auto &m : list)
    if (command == "primary_monitor" ? m.primary : contains(m, x, y)) return monitor_json(m);
  // The point lies on no monitor, or none is marked as primary.
  return Json();
}

// Fills in the one field of WindowChange that the command concerns and sends it off at the end; an
// invalid value returns before anything is changed.
Result<Json> change(const std::string &command, shell::Window &window, const Args &args) {
  shell::WindowChange c;
  const Json &v = args.raw("value");
  if (command == "set_title") {
    if (!v.is_string()) return fail("invalid argument `value`: expected a string");
    c.title = v.get<std::string>();
  } else if (command == "set_size" || command == "set_position") {
    // The scale is needed in case the value is given as Physical.
    auto scale = OSTREL_TRY(window.state()).scale_factor;
    if (command == "set_size") {
      c.size = OSTREL_TRY(pair_value(v, "width", "height", scale));
      // Tested after scaling, where a positive size can shrink to nothing: 1 physical pixel at
      // scale 2 is 0.5 and becomes 0.
      if (c.size->first <= 0 || c.size->second <= 0)
        return fail("invalid argument `value`: empty size");
    } else {
      c.position = OSTREL_TRY(pair_value(v, "x", "y", scale));
    }
  } else if (command == "set_theme") {
    // Also keeps other types from the get below: a number equals neither word and is refused here.
    if (!v.is_null() && v != "light" && v != "dark")
      return fail("invalid argument `value`: expected \"light\", \"dark\" or null");
    c.theme = v.is_null() ? std::optional<std::string>() : std::optional(v.get<std::string>());
  } else if (command == "set_background_color") {
    c.background = OSTREL_TRY(colour(v));
  } else if (command == "internal_toggle_maximize") {
    // A window that may not be maximized is left alone, and the call still succeeds.
    if (!OSTREL_TRY(window.state()).maximizable) return Json();
    c.toggle_maximize = true;
  } else {  // start_dragging
    c.start_dragging = true;
  }
  return done(window.change(c));
}

Result<Json> run(shell::App &app, const std::string &command, shell::CommandRequest &request) {
  auto args = OSTREL_TRY(Args::of(request));
  if (command == "get_all_windows") return Json(app.webview_windows());
  // Names from Apple's scene and activity model; no such thing here.
  if (command == "activity_name" || command == "scene_identifier") return Json();
  auto window = app.get_webview_window(target_label(args, request));
  if (!window) return fail("window not found");
  if (command == "cursor_position") {
    auto at = OSTREL_TRY(window->cursor_position());
    return Json{{"x", at.x}, {"y", at.y}};
  }
  if (command == "title") return value(window->title());
  if (command == "is_visible") return value(window->is_visible());
  if (command == "is_fullscreen") return value(window->is_fullscreen());
  if (command == "show") return done(window->show());
  if (command == "set_focus") return done(window->set_focus());
  if (command == "unminimize") return done(window->unminimize());
  if (command == "close") return done(window->close());
  if (command == "destroy") return done(window->destroy());
  // monitor_from_point has neither suffix, so it is named separately.
  if (command.ends_with("monitor") || command.ends_with("monitors") ||
      command == "monitor_from_point")
    return monitors(command, *window, args);
  // The prefix sends newly granted set_ commands to change as well, where they need a branch of
  // their own.
  if (command.starts_with("set_") || command == "internal_toggle_maximize" ||
      command == "start_dragging")
    return change(command, *window, args);
  return query(command, OSTREL_TRY(window->state()));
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
  // Labels are the key by which windows are found, so a second window of the same label is
  // refused.
  if (app.get_webview_window(config.label))
    return fail("a window labelled " + config.label + " already exists");
  config.url = OSTREL_TRY(options.optional_string("url")).value_or("index.html");
  OSTREL_TRY(check_url(config.url));
  config.title = OSTREL_TRY(options.optional_string("title")).value_or("");
  // A null takes the fallback. Fractions are cut off, 800.9 becoming 800, and the upper bound of
  // 100000 keeps the cast within int.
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
  return shell::Facility{"window", [](shell::App &app, const std::string &command,
                                      shell::CommandRequest &request, const shell::Json &) {
                           if (!window_commands().contains(command)) return false;
                           answer(request, run(app, command, request));
                           return true;
                         }};
}

shell::Facility webview_facility() {
  return shell::Facility{
      "webview", [](shell::App &app, const std::string &command, shell::CommandRequest &request,
                    const shell::Json &) {
        // Defined here but run in the answer call below, after the command has been checked
        // against the granted names.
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
            // Closing the view destroys its window, since the two exist as a pair.
            return done(window->destroy());
          }
          if (command == "webview_position" || command == "webview_size") {
            // The web view fills its window's content area.
            auto window = app.get_webview_window(target_label(args, request));
            if (!window) return fail("webview not found");
            auto state = OSTREL_TRY(window->state());
            if (command == "webview_position") return Json{{"x", 0}, {"y", 0}};
            // The same numbers that query gives for inner_size.
            return Json{{"width", state.width}, {"height", state.height}};
          }
          return fail("the webview command " + command + " is not available in this shell");
        };
        // The webview commands the tables grant.
        static const std::set<std::string> known = permissions::granted_commands("webview");
        if (!known.contains(command)) return false;
        answer(request, result());
        return true;
      }};
}

}  // namespace ostrel::facilities
