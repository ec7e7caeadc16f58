// Restarting every installed Workbench with a fresh access token.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline_fixture.hpp"
#include "shell/task.hpp"
#include "workbench/sidecars/sidecar_processes.hpp"
#include "workbench/sidecars/sidecar_restart_all.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

using ::testing::ElementsAre;

class RunRestartAllTest : public ::testing::Test, public workbench_test::PipelineFixture {
 protected:
  // The PipelineFixture base is built before this body runs, so services already exists and only
  // its token source is added.
  RunRestartAllTest() {
    services.access_token =
        [this](const std::string &account) -> shell::Task<Result<support::json::Value>> {
      accounts.push_back(account);
      support::json::Value answer = {{"accessToken", "fresh-token"}};
      // With no session set, the answer has no deviceSessionId key at all, rather than a null one.
      if (session) answer["deviceSessionId"] = *session;
      co_return answer;
    };
  }
  std::optional<std::string> session;
  // One entry for each token request, in call order, so a test can check how often and for whom a
  // token was fetched.
  std::vector<std::string> accounts;
};

TEST_F(RunRestartAllTest, NothingInstalledAnswersEmptyLists) {
  auto result = shell::run_inline(
      restart_installed_workbench_sidecars(services, {"acct-1", std::nullopt, "old"}));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(restart_installed_json(*result).dump(), R"({"items":[],"failures":[],"total":0})");
}

TEST_F(RunRestartAllTest, RestartsEachDiscoveredWorkbenchWithTheFreshToken) {
  install_package("wb-1", "1.0.0");
  // This sidecar exits at start, so the run has one success and one failure, and the failure must
  // not keep wb-1 from being restarted.
  install_package("wb-2", "1.0.0", {{"exitAfterMs", 0}});
  auto result = shell::run_inline(
      restart_installed_workbench_sidecars(services, {"acct-1", std::nullopt, "old"}));
  ASSERT_TRUE(result.ok()) << result.error();
  // Two Workbenches are restarted but the token is asked for once, so both share it.
  EXPECT_THAT(accounts, ElementsAre("acct-1"));
  ASSERT_EQ(result->items.size(), 1u);
  EXPECT_EQ(result->items[0].workbench_id, "wb-1");
  ASSERT_EQ(result->failures.size(), 1u);
  EXPECT_EQ(result->failures[0].workbench_id, "wb-2");
  EXPECT_EQ(result->failures[0].stage, "start");
  EXPECT_EQ(result->failures[0].error, "Workbench Sidecar exited before becoming healthy");
  // The sidecar wrote its environment here, which shows that it received "fresh-token" and not the
  // caller's "old".
  auto env = nlohmann::json::parse(testlib::read_file(package_dir("wb-1", "1.0.0") / "env.json"));
  EXPECT_EQ(env["VELTAN_SIDECAR_USER_TOKEN"], "fresh-token");
}

TEST_F(RunRestartAllTest, AChangedDeviceSessionIsRefused) {
  install_package("wb-1", "1.0.0");
  // The token answer now names dev-2 while the caller's context says dev-1, and this mismatch
  // causes the refusal.
  session = "dev-2";
  auto result =
      shell::run_inline(restart_installed_workbench_sidecars(services, {"acct-1", "dev-1", "old"}));
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), ::testing::EndsWith(" device session changed before workbench recovery"));
  // No status was emitted, so the refusal came before wb-1 reported any change.
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace ostrel::workbench_sidecar_installer
