// End-to-end: a page's event listeners go through the event facility, and a
// reload leaves nothing of the page before it: its listeners end, and its
// channel's late messages reach no callback of the new page.

#include <gtest/gtest.h>

#include "e2e/desktop_session.hpp"

namespace ostrel::e2e {
namespace {

using shell::Json;

class EventsE2E : public DesktopSession {};

TEST_F(EventsE2E, ListenUnlistenAndReload) {
  const auto report = dir_ / "report.jsonl";
  auto &app = launch(testlib::build_dir() / "tests" / "fake-desktop",
                     {"--report", report.string(), "--page", "events.html"});
  ASSERT_TRUE(eventually(
      [&] {
        auto r = read_reports(report);
        return r.contains("after-reload") || r.contains("failure");
      },
      90s))
      << "the page did not get through its reload";
  auto r = read_reports(report);
  ASSERT_FALSE(r.contains("failure")) << r["failure"].dump();
  screenshot("desktop-events.png");

  // The facility's listener heard the first event with its id, and after its
  // unlisten nothing more, while the other listener of the page heard both.
  const Json facility = r["facility"]["value"];
  ASSERT_EQ(facility["heard"].size(), 1u) << facility.dump();
  EXPECT_EQ(facility["heard"][0], (Json{{"event", "e2e-event"},
                                        {"id", facility["eventId"]},
                                        {"payload", {{"from", "host"}, {"n", 1}}}}));
  EXPECT_EQ(facility["marker"], Json::parse("[1,2]"));
  EXPECT_EQ(facility["listening"], 2);
  EXPECT_EQ(facility["unlistened"], 1);

  // The bridge's own listener is a listener of the facility like any other.
  const Json bridge = r["bridge"]["value"];
  EXPECT_EQ(bridge["bridge"], Json::parse("[3]")) << bridge.dump();
  EXPECT_EQ(bridge["withBridge"], 2);
  EXPECT_EQ(bridge["afterOff"], 1) << "unlisten left the host's listener in place";
  EXPECT_EQ(r["before-reload"]["value"]["listeners"], 1);

  // After the reload: the old page's listener is gone, its channel's message
  // is dropped by the host, and messages for a page the host never heard of
  // reach no callback of this page.
  const Json after = r["after-reload"]["value"];
  EXPECT_EQ(after["listeners"], 0) << "the reload kept the old page's listener";
  EXPECT_EQ(after["leaks"], Json::array()) << after.dump();
  EXPECT_EQ(after["marker"], Json::parse(R"([{"last":true}])"));
  EXPECT_EQ(after["fired"]["kept"], "the page of the web view `main` is gone");
  EXPECT_FALSE(r.contains("old-channel")) << r["old-channel"].dump();

  ASSERT_TRUE(app.signal(SIGTERM));
  EXPECT_EQ(wait_exit(app, 30s), 0);
}

}  // namespace
}  // namespace ostrel::e2e
