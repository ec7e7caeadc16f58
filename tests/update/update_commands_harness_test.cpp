/*
 * Sends update commands through a HarnessClient by name, with JSON arguments, and reads back both
 * the reply and the diagnostics that arrived on a numbered channel. Each test points
 * XDG_CACHE_HOME at a temporary directory before it builds the client and shuts the harness down
 * before it removes the variable. The first test gives the harness no options and never gets an
 * offer. The second redirects the check to a local HTTPS server and follows one offer from the
 * request to the answer.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>

#include "app/app_harness.hpp"
#include "testlib/harness_client.hpp"
#include "testlib/https_fixture.hpp"

namespace ostrel {
namespace {
using testlib::HarnessClient;
using testlib::Json;

// Through the real dispatcher on this Linux host: the endpoint table has no
// Linux row, so a check is skipped; download and install find no offer.
TEST(UpdateCommandsHarness, LinuxHostSkipsTheCheckAndHasNoOffer) {
  testlib::TempHomes homes;  // the harness's log stays out of the real home
  testlib::TempDir cache;
  ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  HarnessClient harness{{}};

  // The token is two spaces: whitespace alone does not count as a login. The next check uses
  // channel 8 instead of 7, so messages of this call cannot be counted among its own.
  auto blank = harness.invoke(
      "check_desktop_update",
      {{"serviceBaseUrl", "ignored"}, {"accessToken", "  "}, {"diagnostics", "__CHANNEL__:7"}});
  ASSERT_FALSE(blank.ok);
  EXPECT_EQ(blank.error_value(), "update_login_required");

  auto check = harness.invoke("check_desktop_update", {{"serviceBaseUrl", "not even a url"},
                                                       {"accessToken", "token"},
                                                       {"diagnostics", "__CHANNEL__:8"}});
  ASSERT_TRUE(check.ok) << check.error.value_or("");
  // A skipped check is a success whose JSON is null, not an error reply.
  EXPECT_EQ(*check.json, "null");
  auto messages = harness.call({{"op", "channel"}, {"channel", 8}})["messages"];
  ASSERT_EQ(messages.size(), 1u);
  // The expected text puts event before details and reason before os, which is not alphabetical,
  // so the comparison also fixes the order of the keys.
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
  // Neither of the two refused commands may create the updater's cache folder as a side effect.
  EXPECT_FALSE(
      std::filesystem::exists(cache.path() / "example.ostrel.desktop" / "desktop-updater-v1"));
  harness.shutdown();
  ::unsetenv("XDG_CACHE_HOME");
}

// The check of a platform that has an update endpoint, against the update
// service of the build reached through the harness's CA and host override.
TEST(UpdateCommandsHarness, CheckReachesTheUpdateServiceOfTheBuild) {
  testlib::TempHomes homes;  // the harness's log stays out of the real home
  testlib::TempDir cache;
  ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  testlib::HttpsFixture service("api.veltan.example");
  std::mutex mutex;
  std::vector<std::string> seen;
  service.server().Get("/api/v2/desktop/updates/darwin/aarch64",
                       [&](const httplib::Request &req, httplib::Response &res) {
                         // The handler runs on a thread of the server, so the list it shares with
                         // the test needs the lock.
                         std::lock_guard lock(mutex);
                         seen.push_back(req.get_header_value("Authorization"));
                         res.set_content(Json{{"version", "99.0.0"},
                                              {"notes", "n"},
                                              {"pub_date", "2026-12-01T10:00:00Z"},
                                              {"url", "https://pkg.veltan.example/app.zip"},
                                              {"signature", "c2lnbmF0dXJl"}}
                                             .dump(),
                                         "application/json");
                       });
  service.start();
  // The URL keeps the public name and port 443 while the connection goes to the fixture's port on
  // 127.0.0.1. That is why the logged URL below shows no port. The target macos:aarch64 appears in
  // the path as darwin/aarch64.
  HarnessClient harness{{"--update-target", "macos:aarch64", "--ca-file", service.ca_file().string(),
                         "--connect-to",
                         "api.veltan.example:443:127.0.0.1:" + std::to_string(service.port())}};

  auto check = harness.invoke("check_desktop_update", {{"serviceBaseUrl", "ignored"},
                                                       {"accessToken", "tok"},
                                                       {"diagnostics", "__CHANNEL__:3"}});
  ASSERT_TRUE(check.ok) << check.error.value_or("");
  EXPECT_EQ(check.value()["version"], "99.0.0");
  EXPECT_EQ(check.value()["ready"], false);
  auto messages = harness.call({{"op", "channel"}, {"channel", 3}})["messages"];
  ASSERT_EQ(messages.size(), 2u);
  auto request = Json::parse(messages[0].get<std::string>());
  EXPECT_EQ(request["details"]["url"], "https://api.veltan.example/api/v2/desktop/updates/darwin/aarch64");
  auto response = Json::parse(messages[1].get<std::string>());
  EXPECT_EQ(response["details"]["status"], 200);
  EXPECT_EQ(response["details"]["outcome"], "update_available");
  harness.shutdown();
  ::unsetenv("XDG_CACHE_HOME");
  std::lock_guard lock(mutex);
  // Comparing the whole list checks the header and also that the service was asked exactly once.
  EXPECT_EQ(seen, std::vector<std::string>{"Bearer tok"});
}

}  // namespace
}  // namespace ostrel
