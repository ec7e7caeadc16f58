// End-to-end: a desktop window's titlebar chrome, state, changes and monitors
// on a private X display, through the test program fake-desktop-window.

#include <gtest/gtest.h>

#include "e2e/desktop_session.hpp"

namespace ostrel::e2e {
namespace {

using shell::Json;

class WindowE2E : public DesktopSession {};

Json frame(double x, double y, double width, double height) {
  return Json::array({x, y, width, height});
}

// The layout of "main" (inset 10, strip 36) lands in the chrome's views at
// start-up and again after every resize; the window's state and monitors are
// the X server's; a change moves, resizes and renames the window; at the
// close the layout's observers go before the window's Destroyed event.
TEST_F(WindowE2E, ChromeLayoutStateAndChanges) {
  const auto report = dir_ / "report.jsonl";
  auto &app =
      launch(testlib::build_dir() / "tests" / "fake-desktop-window", {"--report", report.string()});
  ASSERT_TRUE(eventually([&] { return read_reports(report).contains("changed"); }, 60s))
      << "the program did not report its start-up";
  auto reports = read_reports(report);
  ASSERT_FALSE(reports.contains("failure")) << reports["failure"].dump();

  const Json aligned = reports["aligned"]["value"];
  EXPECT_EQ(aligned["ok"], true) << aligned["error"];
  const Json views = aligned["views"];
  // The configured size; the position arrives with the first configure event.
  EXPECT_EQ(views["window"][2], 1440);
  EXPECT_EQ(views["window"][3], 900);
  EXPECT_EQ(views["container"], frame(0, 900 - 36, 1440, 36));
  EXPECT_EQ(views["titlebar"], frame(0, 0, 1440, 36));
  // Buttons 14 by 16 from x = 10, keeping their spacing of 20, centred in the strip.
  EXPECT_EQ(views["close"], frame(10, 10, 14, 16));
  EXPECT_EQ(views["miniaturize"], frame(30, 10, 14, 16));
  EXPECT_EQ(views["zoom"], frame(50, 10, 14, 16));

  const Json state = reports["state"]["value"];
  EXPECT_EQ(state["width"], 1440);
  EXPECT_EQ(state["height"], 900);
  EXPECT_EQ(state["x"], 240);
  EXPECT_EQ(state["y"], 90);
  EXPECT_EQ(state["scale"], 1.0);
  EXPECT_EQ(reports["monitors"]["value"],
            Json::parse(R"([{"x":0,"y":0,"width":1920,"height":1080,"primary":true}])"));
  // The X server starts with its pointer in the middle of the screen.
  EXPECT_EQ(reports["cursor"]["value"], Json::parse(R"({"x":960.0,"y":540.0})"));
  EXPECT_EQ(reports["changed"]["value"]["ok"], true);

  // The change as the X server sees it.
  const std::string window = find_window("Probe", 20s);
  ASSERT_FALSE(window.empty()) << "the title did not change";
  ASSERT_TRUE(eventually([&] { return geometry(window)["Width"] == 1000; }, 20s));
  auto g = geometry(window);
  EXPECT_EQ(g["Width"], 1000);
  EXPECT_EQ(g["Height"], 700);
  EXPECT_EQ(g["Absolute upper-left X"], 50);
  EXPECT_EQ(g["Absolute upper-left Y"], 60);

  // The configure events re-ran the layout for the new height.
  auto laid_out = [&](int height) {
    auto r = read_reports(report);
    return r.contains("update") &&
           r["update"]["value"]["views"]["container"] == frame(0, height - 36, 1000, 36);
  };
  ASSERT_TRUE(eventually([&] { return laid_out(700); }, 20s))
      << read_reports(report)["update"].dump();
  auto update = read_reports(report)["update"]["value"];
  EXPECT_EQ(update["views"]["window"], frame(50, 60, 1000, 700));
  EXPECT_EQ(update["views"]["close"], frame(10, 10, 14, 16));
  EXPECT_EQ(update["state"]["width"], 1000);
  EXPECT_EQ(update["state"]["theme"], "dark");
  screenshot("desktop-window-changed.png");

  // A resize by someone else (here xdotool; above the minimum size) is laid out the same way.
  tool(kXdotool, {"windowsize", window, "960", "660"});
  EXPECT_TRUE(eventually(
      [&] {
        auto r = read_reports(report);
        return r.contains("update") &&
               r["update"]["value"]["views"]["container"] == frame(0, 660 - 36, 960, 36);
      },
      20s))
      << read_reports(report)["update"].dump();

  tool("/usr/bin/python3",
       {(testlib::source_dir() / "tests" / "e2e" / "close_window.py").string(), window});
  EXPECT_EQ(wait_exit(app, 30s), 0);
  reports = read_reports(report);
  ASSERT_TRUE(reports.contains("will-close"));
  ASSERT_TRUE(reports.contains("destroyed:main"));
  EXPECT_EQ(reports["will-close"]["value"]["layout_observer"], false)
      << "the layout's observers outlived the window";
  EXPECT_LT(reports["will-close"]["seq"].get<int>(), reports["destroyed:main"]["seq"].get<int>())
      << "the will-close notification came after Destroyed";
}

// "main" opens "meeting-1" from its page; the new window has its own grants:
// it may close itself but not run programs.
TEST_F(WindowE2E, MeetingWindowFromMainHasItsOwnGrants) {
  const auto report = dir_ / "report.jsonl";
  auto &app = launch(testlib::build_dir() / "tests" / "fake-desktop-window",
                     {"--report", report.string(), "--meeting"});
  ASSERT_TRUE(eventually([&] { return read_reports(report).contains("create"); }, 60s));
  EXPECT_EQ(read_reports(report)["create"]["value"], (Json{{"ok", nullptr}}));
  EXPECT_FALSE(find_window("Meeting", 30s).empty()) << "no meeting window appeared";
  screenshot("desktop-meeting-window.png");
  ASSERT_TRUE(eventually([&] { return read_reports(report).contains("meeting-execute"); }, 60s));
  // The meeting page closes its window once the test has seen it.
  testlib::write_file(report.string() + ".close-meeting", "");
  EXPECT_EQ(read_reports(report)["meeting-execute"]["value"],
            (Json{{"error", "Command plugin:shell|execute not allowed by ACL"}}));
  // Allowed, the close takes the window (and its page) away.
  EXPECT_TRUE(eventually([&] { return read_reports(report).contains("destroyed:meeting-1"); }, 20s))
      << read_reports(report)["meeting-close"].dump();
  auto reports = read_reports(report);
  if (reports.contains("meeting-close")) {
    EXPECT_FALSE(reports["meeting-close"]["value"].contains("error"))
        << reports["meeting-close"].dump();
  }
  EXPECT_FALSE(reports.contains("destroyed:main"));
  EXPECT_FALSE(app.try_wait().value_or(std::nullopt))
      << "closing the meeting window ended the program";
  ASSERT_TRUE(app.signal(SIGTERM));
  EXPECT_EQ(wait_exit(app, 30s), 0);
}

}  // namespace
}  // namespace ostrel::e2e
