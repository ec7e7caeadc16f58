#include <gtest/gtest.h>
#include <stdlib.h>

#include "testlib/harness_client.hpp"

namespace ostrel {
namespace {
using testlib::HarnessClient;
using testlib::Json;

// Through the real dispatcher on this Linux host: the endpoint table has no
// Linux row, so a check is skipped; download and install find no offer.
TEST(UpdateCommandsHarness, LinuxHostSkipsTheCheckAndHasNoOffer) {
  testlib::TempDir cache;
  ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  HarnessClient harness{{}};

  auto blank = harness.invoke(
      "check_desktop_update",
      {{"serviceBaseUrl", "ignored"}, {"accessToken", "  "}, {"diagnostics", "__CHANNEL__:7"}});
  ASSERT_FALSE(blank.ok);
  EXPECT_EQ(blank.error_value(), "update_login_required");

  auto check = harness.invoke("check_desktop_update", {{"serviceBaseUrl", "not even a url"},
                                                       {"accessToken", "token"},
                                                       {"diagnostics", "__CHANNEL__:8"}});
  ASSERT_TRUE(check.ok) << check.error.value_or("");
  EXPECT_EQ(*check.json, "null");
  auto messages = harness.call({{"op", "channel"}, {"channel", 8}})["messages"];
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(
      Json::parse(messages[0].get<std::string>()).dump(),
      R"({"event":"skipped","details":{"reason":"unsupported_platform","os":"linux","arch":"x86_64"}})");

  auto download = harness.invoke("download_desktop_update", {{"progress", "__CHANNEL__:9"},
                                                             {"diagnostics", "__CHANNEL__:10"}});
  ASSERT_FALSE(download.ok);
  EXPECT_EQ(download.error_value(), "update_missing");

  auto install = harness.invoke("install_desktop_update");
  ASSERT_FALSE(install.ok);
  EXPECT_EQ(install.error_value(), "update_missing");
  EXPECT_FALSE(
      std::filesystem::exists(cache.path() / "example.ostrel.desktop" / "desktop-updater-v1"));
  harness.shutdown();
  ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace ostrel
