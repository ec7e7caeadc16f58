// End-to-end: the main window keeps the application's page whatever the
// person does on it. A form sent to a remote address, to a new window or
// not, is refused; a link dragged from another program's window and dropped
// anywhere on the page does not navigate, and the page's own drop zone gets
// it as a drop. The page answers commands afterwards; a form sent within the
// application still navigates.

#include <gtest/gtest.h>

#include <functional>

#include "e2e/desktop_session.hpp"

namespace ostrel::e2e {
namespace {

using shell::Json;

constexpr const char *kDropped = "https://example.invalid/dropped?from=e2e";

class NavigationE2E : public DesktopSession {
 protected:
  // Whether any finished load of "main" showed a page outside the application.
  static bool left_the_app(const std::map<std::string, Json> &reports) {
    auto it = reports.find("loaded:main");
    return it != reports.end() && !it->second["value"].get<std::string>().starts_with(
                                      "ostrel://localhost/");
  }

  // Whether the shell logged that it refused this kind of navigation.
  static bool refused(const std::map<std::string, Json> &reports, const std::string &what) {
    for (const auto &[key, value] : reports)
      if (key.starts_with("log:") && key.find(what) != std::string::npos) return true;
    return false;
  }

  // Waits until the shell has refused this kind of navigation, or the page
  // has gone; whether it stayed.
  bool kept_the_page_after(const std::string &what) {
    EXPECT_TRUE(eventually(
        [&] {
          auto r = read_reports(report_);
          return refused(r, what) || left_the_app(r);
        },
        30s))
        << "neither refused nor followed";
    return !left_the_app(read_reports(report_));
  }

  // The desktop on the navigation page, and the drag source beside it.
  void start() {
    opened_file_ = install_opener();
    app_ = &launch(testlib::build_dir() / "tests" / "fake-desktop",
                   {"--report", report_.string(), "--page", "nav.html"});
    launch(testlib::build_dir() / "tests" / "fake-drag-source",
           {"--url", kDropped, "--at", "0,0", "--report", source_report_.string()});
    const std::string window = find_window("Ostrel");
    ASSERT_FALSE(window.empty());
    const std::string source = find_window("Drag source");
    ASSERT_FALSE(source.empty());
    ASSERT_TRUE(eventually([&] { return read_reports(report_).contains("nav"); }, 60s));
    ASSERT_TRUE(eventually([&] { return read_reports(source_report_).contains("ready"); }, 30s));
    where_ = read_reports(report_)["nav"]["value"]["where"];
    window_ = geometry(window);
    const auto s = geometry(source);
    source_ = {s.at("Absolute upper-left X") + s.at("Width") / 2,
               s.at("Absolute upper-left Y") + s.at("Height") / 2};
  }

  void stop() {
    ASSERT_TRUE(app_->signal(SIGTERM));
    EXPECT_EQ(wait_exit(*app_, 30s), 0);
  }

  // The middle of a block of the page, on the screen.
  std::pair<int, int> at(const char *id) {
    return {window_.at("Absolute upper-left X") + where_[id]["x"].get<int>(),
            window_.at("Absolute upper-left Y") + where_[id]["y"].get<int>()};
  }
  void click_on(const char *id) {
    auto [x, y] = at(id);
    click(x, y);
  }

  // The window shows the application's page, which answers, as the page
  // itself and the picture tell.
  void expect_the_app_page(const std::string &picture) {
    click_on("probe");
    ASSERT_TRUE(eventually([&] { return read_reports(report_).contains("probe"); }, 30s))
        << "the page no longer answers";
    EXPECT_EQ(read_reports(report_)["probe"]["value"], "ostrel://localhost/nav.html");
    // (The web process may take a while to paint on a loaded machine.)
    EXPECT_TRUE(eventually([&] { return colour_share(screenshot(picture), "#22aa77") > 0.2; },
                           40s, 500ms))
        << "the page's background is not on screen";
  }

  // Presses the button on the drag source, moves to the target in steps,
  // waits until the page has seen the drag there, and lets go.
  bool drag_and_drop(int to_x, int to_y, const std::function<bool()> &seen_over_target) {
    const auto [from_x, from_y] = source_;
    tool(kXdotool, {"mousemove", "--sync", std::to_string(from_x), std::to_string(from_y),
                    "mousedown", "1"});
    for (int step = 1; step <= 10; ++step) {
      const int x = from_x + (to_x - from_x) * step / 10;
      const int y = from_y + (to_y - from_y) * step / 10;
      tool(kXdotool, {"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    }
    int wiggle = 0;
    const bool over = eventually(
        [&] {
          if (seen_over_target()) return true;
          // More motion, so that the drag goes on telling the target where it is.
          ++wiggle;
          tool(kXdotool, {"mousemove", "--sync", std::to_string(to_x + wiggle % 2),
                          std::to_string(to_y)});
          return false;
        },
        30s);
    tool(kXdotool, {"mouseup", "1"});
    return over;
  }

  const std::filesystem::path report_ = dir_ / "report.jsonl";
  const std::filesystem::path source_report_ = dir_ / "source.jsonl";
  std::filesystem::path opened_file_;
  platform::Child *app_ = nullptr;
  Json where_;
  std::map<std::string, int> window_;
  std::pair<int, int> source_;
};

TEST_F(NavigationE2E, FormsSentOutOfTheApplicationAreRefused) {
  ASSERT_NO_FATAL_FAILURE(start());
  // A form sent out of the application: refused, the page stays.
  click_on("send");
  EXPECT_TRUE(kept_the_page_after("form")) << "the remote form replaced the page";

  // One sent to a new window opens nothing, here or in the browser.
  click_on("send-new");
  ASSERT_TRUE(eventually(
      [&] {
        auto r = read_reports(report_);
        return refused(r, "new window") || !opened(opened_file_).empty();
      },
      30s));
  EXPECT_TRUE(opened(opened_file_).empty()) << "the form went to the browser";
  expect_the_app_page("desktop-navigation-forms.png");

  // A form sent within the application is followed as before.
  click_on("send-in");
  EXPECT_TRUE(eventually(
      [&] {
        auto r = read_reports(report_);
        return r.contains("nav") &&
               r["nav"]["value"]["href"] == "ostrel://localhost/nav.html?sent=1";
      },
      30s));
  EXPECT_TRUE(opened(opened_file_).empty());
  stop();
}

TEST_F(NavigationE2E, ADroppedLinkReachesThePageAndNavigatesNowhere) {
  ASSERT_NO_FATAL_FAILURE(start());
  // A link dropped on the page's drop zone reaches its drop handler.
  auto [zone_x, zone_y] = at("zone");
  ASSERT_TRUE(drag_and_drop(zone_x, zone_y,
                            [&] { return read_reports(report_).contains("dragover:zone"); }))
      << "the drag never reached the drop zone";
  ASSERT_TRUE(eventually([&] { return read_reports(report_).contains("drop"); }, 30s))
      << "the page's drop handler got nothing";
  const Json drop = read_reports(report_)["drop"]["value"];
  EXPECT_NE(drop["uris"].get<std::string>().find(kDropped), std::string::npos) << drop.dump();
  EXPECT_EQ(drop["text"], kDropped);
  ASSERT_TRUE(eventually([&] { return read_reports(source_report_).contains("drag-end"); }, 30s));

  // Dropped anywhere else it does not navigate either.
  std::filesystem::remove(source_report_);
  auto [open_x, open_y] = at("open");
  ASSERT_TRUE(drag_and_drop(open_x, open_y,
                            [&] { return read_reports(report_).contains("dragover:page"); }))
      << "the drag never reached the page";
  ASSERT_TRUE(eventually([&] { return read_reports(source_report_).contains("drag-end"); }, 30s));
  EXPECT_TRUE(kept_the_page_after("drop")) << "the dropped link replaced the page";
  expect_the_app_page("desktop-navigation-drop.png");
  EXPECT_TRUE(opened(opened_file_).empty());
  stop();
}

}  // namespace
}  // namespace ostrel::e2e
