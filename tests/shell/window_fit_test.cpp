// Where a new window goes: fitted to its monitor's usable area when it must
// not overflow the screen, never below its minimum size; and what the
// headless backend records of it.

#include "shell/window_fit.hpp"

#include <gtest/gtest.h>

#include "app/running_app.hpp"

namespace ostrel::shell {
namespace {

// Every case asks for 1440x900 with a floor of 900x640. An empty prevent_overflow leaves the size
// unfitted; a pair is the total width and height to keep free, so {40, 20} on a 1280x720 area
// gives 1240x700, centred at (20, 10).
WindowConfig main_window(std::optional<std::pair<int, int>> prevent_overflow) {
  WindowConfig config;
  config.label = "main";
  config.width = 1440;
  config.height = 900;
  config.min_width = 900;
  config.min_height = 640;
  config.center = true;
  config.prevent_overflow = prevent_overflow;
  return config;
}

TEST(WindowFit, PlacementsOnScreensOfEverySize) {
  using Margin = std::optional<std::pair<int, int>>;
  struct Case {
    const char *name;
    Area area;
    Margin margin;
    int width, height, x, y;
  };
  // Centring is half the space left over: (1920 - 1440) / 2 = 240. With overflow allowed this may
  // go negative, (1280 - 1440) / 2 = -80, but a fitted window larger than the area because of its
  // minimum size starts at the area's origin instead.
  const Case cases[] = {
      {"large screen", {0, 0, 1920, 1080}, Margin({0, 0}), 1440, 900, 240, 90},
      {"1280x720", {0, 0, 1280, 720}, Margin({0, 0}), 1280, 720, 0, 0},
      {"1366x768 less a top panel", {0, 27, 1366, 741}, Margin({0, 0}), 1366, 741, 0, 27},
      {"with a margin", {0, 0, 1280, 720}, Margin({40, 20}), 1240, 700, 20, 10},
      {"smaller than the minimum size", {0, 0, 800, 600}, Margin({0, 0}), 900, 640, 0, 0},
      {"second monitor", {1920, 0, 1280, 720}, Margin({0, 0}), 1280, 720, 1920, 0},
      {"overflow allowed", {0, 0, 1280, 720}, Margin(), 1440, 900, -80, -90},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto placed = place_window(main_window(c.margin), c.area);
    EXPECT_EQ(placed.width, c.width);
    EXPECT_EQ(placed.height, c.height);
    ASSERT_TRUE(placed.position);
    EXPECT_EQ(*placed.position, std::pair(c.x, c.y));
  }
  // Without centring the result holds no position, even though the size is still subject to
  // fitting.
  WindowConfig uncentred = main_window(std::pair(0, 0));
  uncentred.center = false;
  EXPECT_FALSE(place_window(uncentred, {0, 0, 1280, 720}).position);
}

TEST(WindowFit, TheWorkAreaWhenTheMonitorHasOne) {
  Monitor monitor{"m", 0, 0, 1366, 768, 1.0, true, Area{0, 27, 1366, 741}};
  EXPECT_EQ(usable_area(monitor).y, 27);
  EXPECT_EQ(usable_area(monitor).height, 741);
  monitor.work_area.reset();
  EXPECT_EQ(usable_area(monitor).height, 768);
}

TEST(WindowFit, TheHeadlessRecordIsTheFittedWindow) {
  auto config = testlib::test_config(/*with_main=*/false);
  testlib::RunningApp running(Builder(), config);
  // The monitor has to be set before the windows are created, since the 1280x720 expected below
  // comes from it.
  running.backend().set_monitor(Monitor{"small", 0, 0, 1280, 720, 1.0, true, std::nullopt});
  WindowConfig other;
  other.label = "other";
  other.focused = false;
  running.on_main([&] {
    return running.app().create_window(main_window(std::pair(0, 0))).ok() &&
           running.app().create_window(other).ok();
  });
  auto main = running.backend().record("main").value();
  EXPECT_EQ(main.state.width, 1280);
  EXPECT_EQ(main.state.height, 720);
  EXPECT_EQ(main.state.x, 0);
  EXPECT_EQ(main.state.y, 0);
  EXPECT_EQ(main.prevent_overflow, (std::optional<std::pair<int, int>>(std::pair(0, 0))));
  EXPECT_TRUE(main.focused);
  // The window created last still leaves the focus unrecorded for itself, because its
  // configuration asked for none.
  EXPECT_FALSE(running.backend().record("other")->focused) << "created without the focus";
}

}  // namespace
}  // namespace ostrel::shell
