// End-to-end: links clicked as a person clicks them. A link to a new window
// and a plain link out of the application open with the desktop's opener
// (here a stand-in that records each address); the window keeps showing the
// application's page. A link within the application still navigates.

#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/desktop_session.hpp"

namespace ostrel::e2e {
namespace {

using shell::Json;

class LinksE2E : public DesktopSession {};

TEST_F(LinksE2E, LinksOutOpenWithTheOpenerAndThePageStays) {
  const auto opened_file = install_opener();
  const auto report = dir_ / "report.jsonl";
  auto &app = launch(testlib::build_dir() / "tests" / "fake-desktop",
                     {"--report", report.string(), "--page", "links.html"});
  const std::string window = find_window("Ostrel");
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(eventually([&] { return read_reports(report).contains("links"); }, 60s));
  const Json where = read_reports(report)["links"]["value"]["where"];
  const auto g = geometry(window);
  auto click_on = [&](const char *id) {
    click(g.at("Absolute upper-left X") + where[id]["x"].get<int>(),
          g.at("Absolute upper-left Y") + where[id]["y"].get<int>());
  };

  // The page clicked its hidden new-window link by itself once it loaded.
  ASSERT_TRUE(eventually([&] { return opened(opened_file).size() >= 1; }, 30s))
      << "the page's own click on a new-window link was not opened";
  const std::pair<const char *, const char *> clicks[] = {
      {"blank", "the new-window link"},
      {"plain", "the plain link out"},
      {"mail", "the mail link"},
      {"popup", "the window the page asked for"},
  };
  std::size_t count = 1;
  for (const auto &[id, what] : clicks) {
    click_on(id);
    ++count;
    ASSERT_TRUE(eventually([&] { return opened(opened_file).size() >= count; }, 30s))
        << what << " was not opened";
  }
  // Each address went to the opener once (its records come from separate
  // processes, so their order is not theirs to keep).
  auto addresses = opened(opened_file);
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{
                           "https://example.invalid/blank?from=e2e",
                           "https://example.invalid/plain", "https://example.invalid/scripted",
                           "mailto:team@example.invalid", "tel:5550100"}));
  EXPECT_EQ(find_window("Ostrel", 1s), window);
  auto windows = tool(kXdotool, {"search", "--onlyvisible", "--class", "fake-desktop"});
  EXPECT_EQ(std::count(windows.out.begin(), windows.out.end(), '\n'), 1)
      << "the page got a window of its own";

  // The window still shows the application's page, as the page itself and
  // the picture tell.
  click_on("probe");
  ASSERT_TRUE(eventually([&] { return read_reports(report).contains("probe"); }, 30s))
      << "the page no longer answers";
  EXPECT_EQ(read_reports(report)["probe"]["value"], "ostrel://localhost/links.html");
  // (The web process may take a while to paint on a loaded machine.)
  EXPECT_TRUE(eventually(
      [&] { return colour_share(screenshot("desktop-links.png"), "#22aa77") > 0.2; }, 40s, 500ms))
      << "the page's background is not on screen";

  // A link within the application is followed as before.
  click_on("inapp");
  EXPECT_TRUE(eventually(
      [&] {
        auto r = read_reports(report);
        return r.contains("links") &&
               r["links"]["value"]["href"] == "ostrel://localhost/links.html?moved";
      },
      30s));
  EXPECT_EQ(opened(opened_file).size(), 5u) << "an in-app link went to the opener";

  ASSERT_TRUE(app.signal(SIGTERM));
  EXPECT_EQ(wait_exit(app, 30s), 0);
}

}  // namespace
}  // namespace ostrel::e2e
