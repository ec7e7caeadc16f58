// The sidecar commands through the harness: their answers and refusals.

#include <gtest/gtest.h>

#include "app/app_harness.hpp"

namespace ostrel::testlib {
namespace {

class RunCommandsHarness : public testing::Test {
 protected:
  TempHomes homes;
  HarnessClient client{{}};
};

TEST_F(RunCommandsHarness, ListingWithNothingInstalledIsEmpty) {
  Invoked answer = client.invoke("list_workbench_sidecar_status");
  ASSERT_TRUE(answer.json.has_value()) << answer.error.value_or("");
  EXPECT_EQ(*answer.json, R"({"items":[],"total":0})");
}

TEST_F(RunCommandsHarness, StoppingAnUnknownWorkbenchIsRefused) {
  Invoked answer = client.invoke("stop_workbench_sidecar", {{"input", {{"workbenchId", "wb-9"}}}});
  EXPECT_EQ(answer.error_value(), "Workbench wb-9 is not installed");
  Invoked stopped_all = client.invoke("stop_all_workbench_sidecars");
  ASSERT_TRUE(stopped_all.json.has_value()) << stopped_all.error.value_or("");
  EXPECT_EQ(*stopped_all.json, "null");
}

TEST_F(RunCommandsHarness, EnsureOfAMissingPackageFailsWithItsPath) {
  const Json args = {{"input", {{"workbenchId", "wb-1"}, {"workbenchCode", "wb-1"}, {"version", "1.0.0"},
                                {"platform", "linux"}, {"arch", "x64"}}},
                     {"authContext", {{"accountId", "acct-1"}, {"userToken", "token"}}}};
  Invoked answer = client.invoke("ensure_workbench_sidecar", args);
  const auto expected = "Workbench package is not installed at " +
                        (homes.home() / ".ostrel-server" / "workbenches" / "packages" / "wb-1" / "1.0.0").string();
  EXPECT_EQ(answer.error_value(), expected);
}

}  // namespace
}  // namespace ostrel::testlib
