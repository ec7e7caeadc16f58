// End-to-end: a large body from one window does not hold up the others. The
// host holds the body mid-read (the fake program's gate) while another
// window calls a quick command every 10 ms: those calls come back
// meanwhile, so neither the reading nor the parsing is on the main thread.

#include <gtest/gtest.h>

#include "e2e/desktop_session.hpp"

namespace ostrel::e2e {
namespace {

class IpcLoadE2E : public DesktopSession {};

TEST_F(IpcLoadE2E, QuickCallsAreAnsweredWhileALargeBodyIsStillBeingRead) {
  const auto report = dir_ / "report.jsonl";
  auto &app = launch(testlib::build_dir() / "tests" / "fake-desktop",
                     {"--report", report.string(), "--page", "load.html?hold", "--pinger",
                      "pinger.html"});
  ASSERT_TRUE(eventually(
      [&] {
        auto r = read_reports(report);
        return r.contains("held") || r.contains("failure");
      },
      150s))
      << "the large call never came back";
  auto r = read_reports(report);
  ASSERT_FALSE(r.contains("failure")) << r["failure"].dump();
  const auto held = r["held"]["value"];
  EXPECT_GE(held["size"].get<std::size_t>(), 200u << 20);
  // The other window's quick calls came back while the body was held.
  EXPECT_GE(held["stats"]["whileHeld"].get<int>(), 20) << held.dump();
  // Then the body was read whole, its byte array in the compact form.
  EXPECT_EQ(held["answered"]["status"], 200) << held.dump();
  EXPECT_EQ(held["answered"]["answer"]["bytes"], 100u << 20) << held.dump();
  EXPECT_EQ(held["answered"]["answer"]["compact"], true);

  ASSERT_TRUE(app.signal(SIGTERM));
  EXPECT_EQ(wait_exit(app, 30s), 0);
}

}  // namespace
}  // namespace ostrel::e2e
