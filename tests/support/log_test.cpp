/*
 * Checks that a capture object receives log lines with their level, target and formatted text.
 * Captures nest: the innermost one receives the lines, and leaving its scope hands logging back to
 * the one before.
 */
#include "support/log.hpp"

#include <gtest/gtest.h>

#include "testlib/log_capture.hpp"

namespace ostrel {
namespace {

TEST(Log, CaptureSeesEveryLevelWithTargetAndFormattedMessage) {
  testlib::LogCapture capture;
  log::debug("app_lib::x", "value={}", 3);
  log::warn("app_lib::y", "failed: {}", "boom");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, log::Level::Debug);
  EXPECT_EQ(lines[0].target, "app_lib::x");
  EXPECT_EQ(lines[0].message, "value=3");
  EXPECT_TRUE(capture.contains(log::Level::Warn, "failed: boom"));
}

TEST(Log, NestedCaptureRestoresThePreviousSink) {
  testlib::LogCapture outer;
  {
    testlib::LogCapture inner;
    log::info("t", "inner");
    EXPECT_EQ(inner.lines().size(), 1u);
  }
  log::info("t", "outer");
  // A size of 1 shows both that the inner line did not leak outwards and that the outer capture is
  // receiving again.
  ASSERT_EQ(outer.lines().size(), 1u);
  EXPECT_EQ(outer.lines()[0].message, "outer");
}

TEST(Log, LevelNames) {
  EXPECT_EQ(log::level_name(log::Level::Info), "INFO");
  EXPECT_EQ(log::level_name(log::Level::Warn), "WARN");
  EXPECT_EQ(log::level_name(log::Level::Error), "ERROR");
}

}  // namespace
}  // namespace ostrel
