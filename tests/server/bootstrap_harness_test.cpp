// The server and start-up log commands through ostrel-harness, which finds the
// fake server in the resources laid out beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/app_harness.hpp"
#include "product/server_homes.hpp"

namespace ostrel::testlib {
namespace {

// Sends server commands by name through a HarnessClient and compares the JSON text or error text
// that comes back. The fixture names a scenario file and a call log inside scratch through two
// environment variables; the log then tells how often the fake program ran. Members are built in
// declaration order, so the temporary homes and both variables are in place before client is
// constructed, and they outlast it on teardown.
class BootstrapHarness : public testing::Test {
 protected:
  TempHomes homes;
  TempDir scratch;
  ScopedEnv scenario{"FAKE_VELTAN_SCENARIO", (scratch.path() / "scenario.json").string()};
  ScopedEnv call_log{"FAKE_VELTAN_CALL_LOG", (scratch.path() / "calls.jsonl").string()};
  HarnessClient client{{}};

  std::filesystem::path server_home() const { return homes.home() / ".ostrel-server"; }
  // Counts the log lines whose "kind" is "bootstrap"; lines of another kind, or with no kind, are
  // skipped. When no program has run there is no log file, the first getline fails, and the result
  // is 0.
  std::size_t bootstraps() const {
    std::ifstream in(scratch.path() / "calls.jsonl");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
      if (Json::parse(line).value("kind", "") == "bootstrap") ++n;
    return n;
  }
};

TEST_F(BootstrapHarness, BootstrapThenAccessTokenFromTheCache) {
  Invoked boot = client.invoke("veltan_server_bootstrap", {{"accountId", "acct-1"}});
  ASSERT_TRUE(boot.json.has_value()) << boot.error.value_or("");
  EXPECT_THAT(*boot.json, testing::StartsWith(R"({"protocolVersion":1,"profile":{"id":")"));
  const auto profile = veltan_server::profile_root(server_home(), "acct-1");
  // The match runs from the opening bracket to the "location" key, so it also proves that the list
  // holds exactly one root and that the roots come just before the location.
  EXPECT_THAT(*boot.json, testing::HasSubstr(R"("roundtableWorkspaceRoots":[")" +
                                             (profile / "roundtable-workspaces").string() +
                                             R"("],"location":)"));

  Invoked token =
      client.invoke("veltan_server_access_token", {{"accountId", "acct-1"}, {"currentOnly", true}});
  ASSERT_TRUE(token.json.has_value()) << token.error.value_or("");
  EXPECT_EQ(token.value()["deviceSessionId"], "fake-device-session");
  // Still one run after two commands: the token was answered from the connection the first command
  // made, without a second bootstrap.
  EXPECT_EQ(bootstraps(), 1u);

  Invoked business = client.invoke("veltan_server_business_connection", {{"accountId", "acct-1"}});
  ASSERT_TRUE(business.json.has_value()) << business.error.value_or("");
  Invoked logout = client.invoke("veltan_server_logout", {{"accountId", "acct-1"}});
  ASSERT_TRUE(logout.json.has_value()) << logout.error.value_or("");
  EXPECT_EQ(*logout.json, "null");
}

TEST_F(BootstrapHarness, InvalidAccountAndSessionAreRefusedBeforeAnyProgramRuns) {
  Invoked boot = client.invoke("veltan_server_bootstrap", {{"accountId", "a/b"}});
  ASSERT_TRUE(boot.error.has_value());
  EXPECT_EQ(boot.error_value(), "Invalid Ostrel account");
  // The account id is valid here, so the refusal rests on the environment.
  Invoked import = client.invoke("veltan_server_import_session",
                                 {{"session", {{"accountId", "acct-1"}, {"environment", "dev"}}}});
  ASSERT_TRUE(import.error.has_value());
  EXPECT_EQ(import.error_value(), "Ostrel identity environment mismatch");
  Invoked token =
      client.invoke("veltan_server_access_token", {{"accountId", "acct-1"}, {"currentOnly", true}});
  ASSERT_TRUE(token.json.has_value()) << token.error.value_or("");
  // With currentOnly and no connection made yet, the answer is null, not an error, and no
  // bootstrap is started to get a token.
  EXPECT_EQ(*token.json, "null");
  EXPECT_EQ(bootstraps(), 0u);
}

TEST_F(BootstrapHarness, StartupLogCommands) {
  Invoked location = client.invoke("veltan_startup_log_location");
  ASSERT_TRUE(location.json.has_value()) << location.error.value_or("");
  EXPECT_EQ(*location.json, R"({"directory":")" + (server_home() / "logs").string() +
                                R"(","fallbackDirectory":null})");
  // No launch answer scripted: the launch fails.
  Invoked open = client.invoke("veltan_open_startup_logs");
  ASSERT_TRUE(open.error.has_value());
  EXPECT_EQ(open.error_value(), "Cannot open startup logs");

  // Scripts one launch answer, an empty object, so the command that has just failed now succeeds.
  client.call({{"op", "launch"}, {"answers", Json::array({Json::object()})}});
  open = client.invoke("veltan_open_startup_logs");
  ASSERT_TRUE(open.json.has_value()) << open.error.value_or("");
  EXPECT_EQ(*open.json, "null");
  Json launches = client.call({{"op", "launches"}})["requests"];
  // The failed launch is listed too, which makes the successful one index 1.
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[1]["kind"], "open");
  EXPECT_EQ(launches[1]["target"], (server_home() / "logs").string());
}

}  // namespace
}  // namespace ostrel::testlib
