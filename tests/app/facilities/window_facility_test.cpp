// The window facility on the shell's window interface: what each window may
// read and change, and what the change does to the window.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/startup.hpp"
#include "harness_fixture.hpp"
#include "shell/headless/headless_backend.hpp"
#include "shell/window_fit.hpp"

namespace ostrel::testlib {
namespace {

// Tests act through answer, which invokes a command as a given window, and check through record,
// which asks the shell itself. A change is thus confirmed without relying on the facility's own
// queries.
class WindowFacility : public FacilityHarness {
 protected:
  // The window's record, with its geometry.
  Json record(const std::string &label) {
    Json answer = op({{"op", "window"}, {"action", "state"}, {"label", label}});
    Json out = answer["window"];
    // Merging the geometry in lets a test read size and position from the same object as title or
    // theme.
    out.update(answer["geometry"]);
    return out;
  }
  // Success and failure become one string, so a table can hold either kind of result. The prefix
  // keeps a returned text apart from an error with the same words.
  std::string answer(const std::string &command, Json args, const std::string &window = "main") {
    auto got = invoke("plugin:window|" + command, std::move(args), window);
    return got.ok ? "ok:" + got.json.value_or("") : "err:" + got.error.value_or("");
  }
};

TEST_F(WindowFacility, QueriesOfTheMainWindow) {
  struct Case {
    const char *command;
    Json args;
    const char *expected;
  };
  // Results are compared as raw JSON text, so key order and the form of numbers count: a scale of
  // 1 must read 1.0. The point at x 5000 lies beyond the 1920 wide monitor and gives null, not the
  // nearest monitor.
  const std::vector<Case> cases = {
      {"inner_size", {}, R"(ok:{"width":1440,"height":900})"},
      {"outer_position", {}, R"(ok:{"x":240,"y":90})"},  // centred, as configured
      {"scale_factor", {}, "ok:1.0"},
      {"is_maximized", {}, "ok:false"},
      {"is_resizable", {}, "ok:true"},
      {"theme", {}, "ok:null"},
      {"title", {}, R"(ok:"Ostrel")"},
      {"activity_name", {}, "ok:null"},
      {"available_monitors",
       {},
       R"(ok:[{"name":"headless","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},"scaleFactor":1.0}])"},
      {"monitor_from_point", {{"x", 5000}, {"y", 5}}, "ok:null"},
      {"monitor_from_point",
       {{"x", 10}, {"y", 5}},
       R"(ok:{"name":"headless","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},"scaleFactor":1.0})"},
      {"is_visible", {{"label", "nowhere"}}, R"(err:"window not found")"},
  };
  for (const auto &c : cases) EXPECT_EQ(answer(c.command, c.args), c.expected) << c.command;
  // The main window's web view fills it.
  EXPECT_EQ(invoke("plugin:webview|webview_size").json, R"({"width":1440,"height":900})");
  // The position is relative to the window, hence 0,0 although the window itself stands at 240,90.
  EXPECT_EQ(invoke("plugin:webview|webview_position").json, R"({"x":0,"y":0})");
  // This error is the command's own and not an ACL refusal, so the call got past the permission
  // check.
  EXPECT_EQ(invoke("plugin:webview|internal_toggle_devtools").error,
            R"("the webview command internal_toggle_devtools is not available in this shell")");
}

// The harness's "main" is the configured main window, placed on its monitor
// as the desktop places it.
TEST_F(WindowFacility, MainIsTheConfiguredMainWindow) {
  const auto windows = app_lib::shell_config(app_lib::build_generated_config()).windows;
  const auto main = std::find_if(windows.begin(), windows.end(),
                                 [](const shell::WindowConfig &w) { return w.label == "main"; });
  // The iterator is dereferenced from here on, so a missing entry has to end the test.
  ASSERT_NE(main, windows.end());
  ASSERT_TRUE(main->center && main->prevent_overflow);
  // The expected place comes from the shell's own placement function, so most checks follow the
  // configuration if its size changes. The last check pins the numbers: (1920 - 1440) / 2 is 240
  // and (1080 - 900) / 2 is 90.
  const auto placed =
      shell::place_window(*main, shell::usable_area(shell::headless::kHeadlessMonitor));
  ASSERT_TRUE(placed.position);

  Json shown = record("main");
  EXPECT_EQ(shown["url"], main->url);
  EXPECT_EQ(shown["title"], main->title);
  EXPECT_EQ(shown["size"], Json::array({placed.width, placed.height}));
  EXPECT_EQ(shown["position"], Json::array({placed.position->first, placed.position->second}));
  EXPECT_EQ(shown["prevent_overflow"],
            Json::array({main->prevent_overflow->first, main->prevent_overflow->second}));
  // Centred on the 1920 by 1080 monitor, not at its corner.
  EXPECT_EQ(shown["position"], Json::array({240, 90}));
}

// Granted to all three kinds of window; answered from the backend's pointer.
TEST_F(WindowFacility, CursorPositionFromEveryWindow) {
  create_window("meeting-1");
  create_window("desktop-login");
  // One coordinate is fractional and one whole; both come back as floating-point numbers, so 700
  // reads 700.0.
  op({{"op", "pointer"}, {"x", 12.5}, {"y", 700}});
  for (const char *window : {"main", "meeting-1", "desktop-login"})
    EXPECT_EQ(answer("cursor_position", {}, window), R"(ok:{"x":12.5,"y":700.0})") << window;
  // The fault comes after the loop because main is one of the windows that must answer there.
  op({{"op", "fault"}, {"window", "main"}, {"operation", "cursor_position"}, {"error", "no seat"}});
  EXPECT_EQ(answer("cursor_position", {}), R"(err:"no seat")");
}

TEST_F(WindowFacility, ChangesReachTheWindowOnlyWhereGranted) {
  create_window("meeting-1");
  create_window("desktop-login");
  EXPECT_EQ(answer("set_title", {{"value", "Stand-up"}}, "meeting-1"), "ok:null");
  // This size is wrapped in "Logical", while the position below and the empty size further down
  // are bare. Both spellings get through to the facility.
  EXPECT_EQ(answer("set_size", {{"value", {{"Logical", {{"width", 640}, {"height", 480}}}}}},
                   "meeting-1"),
            "ok:null");
  EXPECT_EQ(answer("set_position", {{"value", {{"x", 30}, {"y", 40}}}}, "meeting-1"), "ok:null");
  EXPECT_EQ(answer("start_dragging", {}, "meeting-1"), "ok:null");
  EXPECT_EQ(answer("set_theme", {{"value", "dark"}}, "desktop-login"), "ok:null");
  EXPECT_EQ(answer("set_background_color", {{"value", {10, 20, 30}}}, "desktop-login"), "ok:null");
  EXPECT_EQ(answer("internal_toggle_maximize", {}), "ok:null");

  Json meeting = record("meeting-1");
  EXPECT_EQ(meeting["title"], "Stand-up");
  EXPECT_EQ(meeting["size"], Json::parse("[640,480]"));
  EXPECT_EQ(meeting["position"], Json::parse("[30,40]"));
  EXPECT_EQ(meeting["drags"], 1);
  Json login = record("desktop-login");
  EXPECT_EQ(login["theme"], "dark");
  // Three colour parts were sent; the fourth, 255, is filled in as full opacity.
  EXPECT_EQ(login["background"], Json::parse("[10,20,30,255]"));
  EXPECT_EQ(record("main")["maximized"], true);

  // Refused by the tables, and by the facility's own checks; nothing changes.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"set_title", "main"},
      {"set_title", "desktop-login"},
      {"set_size", "main"},
      {"start_dragging", "desktop-login"},
      {"show", "meeting-1"}};
  // The value "x" is no valid size, yet set_size from main reports the ACL error: permission is
  // decided before the arguments are looked at.
  for (const auto &[command, window] : refused)
    EXPECT_EQ(answer(command, {{"value", "x"}}, window),
              "err:\"Command plugin:window|" + command + " not allowed by ACL\"")
        << command << " from " << window;
  // These callers hold the permission, so the answers come from the facility's argument checks.
  EXPECT_EQ(answer("set_size", {{"value", {{"width", 0}, {"height", 10}}}}, "meeting-1"),
            R"(err:"invalid argument `value`: empty size")");
  EXPECT_EQ(answer("set_theme", {{"value", "blue"}}),
            R"(err:"invalid argument `value`: expected \"light\", \"dark\" or null")");
  EXPECT_EQ(answer("set_background_color", {{"value", {300, 0, 0}}}),
            R"(err:"invalid argument `value`: colour parts are 0 to 255")");
  // Main keeps its configured title, and the meeting window keeps the size from the accepted call,
  // not the empty one.
  EXPECT_EQ(record("main")["title"], "Ostrel");
  EXPECT_EQ(record("meeting-1")["size"], Json::parse("[640,480]"));
}

TEST_F(WindowFacility, BackendFailuresComeBackAsErrors) {
  // One fault on reading the window's state fails two different commands, and each passes on the
  // backend's text instead of made-up geometry.
  op({{"op", "fault"}, {"window", "main"}, {"operation", "state"}, {"error", "compositor gone"}});
  EXPECT_EQ(answer("inner_size", {}), R"(err:"compositor gone")");
  EXPECT_EQ(answer("current_monitor", {}), R"(err:"compositor gone")");
}

}  // namespace
}  // namespace ostrel::testlib
