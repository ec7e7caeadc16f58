/*
 * Sends package commands through a harness client and checks the JSON answers against the registry
 * and folders under a temporary home. The fixture sets the home variable first, since the harness
 * inherits it at start.
 */
#include <stdlib.h>

#include <filesystem>
#include <gtest/gtest.h>

#include "testlib/harness_client.hpp"
#include "testlib/testlib.hpp"
#include "workbench/packages/manifest.hpp"
#include "workbench/packages/registry.hpp"

namespace wb = ostrel::workbench_sidecar_installer;
namespace fs = std::filesystem;
using ostrel::testlib::HarnessClient;
using ostrel::testlib::Invoked;
using ostrel::testlib::Json;

namespace {

// The harness inherits the runtime home override set before it starts.
class PkgCommands : public ::testing::Test {
 protected:
  // The fixture is constructed before the test body, hence before the client made there.
  PkgCommands() { ::setenv("OSTREL_SERVER_HOME", home_.path().c_str(), 1); }
  ~PkgCommands() override { ::unsetenv("OSTREL_SERVER_HOME"); }
  ostrel::testlib::TempDir home_;
};

TEST_F(PkgCommands, ListAndMarkThroughTheDispatcher) {
  HarnessClient client{{}};
  Invoked empty = client.invoke("list_installed_workbenches");
  ASSERT_TRUE(empty.json) << empty.error.value_or("");
  EXPECT_EQ(*empty.json, R"({"items":[],"total":0})");

  Invoked missing = client.invoke("mark_workbench_sync_state",
                                  {{"input", {{"workbenchId", "notes"}, {"syncState", "synced"}}}});
  EXPECT_EQ(missing.error_value(), "Workbench notes is not installed");

  auto dir = wb::installed_package_dir(home_.path(), "notes", "1.0");
  // A package folder with a manifest, but no registry entry, is all that exists at this point.
  fs::create_directories(dir);
  wb::WorkbenchPackageManifest m{1, "bin/s", "H", "P", "/h", "/v", 30, std::nullopt, {}};
  ASSERT_TRUE(wb::write_manifest_file(dir, m).ok());
  // The input is an array this time: id, state and error text by position. The error comes back
  // trimmed.
  Invoked marked = client.invoke("mark_workbench_sync_state",
                                 {{"input", Json::array({"notes", "failed", " offline "})}});
  ASSERT_TRUE(marked.json) << marked.error.value_or("");
  auto view = marked.value();
  EXPECT_EQ(view["syncState"], "failed");
  EXPECT_EQ(view["syncError"], "offline");
  EXPECT_EQ(view["installState"], "installed");
  // Marking added the missing entry, since the package was found on disk.
  EXPECT_EQ(wb::read_registry(home_.path())->items.size(), 1u);

  Invoked listed = client.invoke("list_installed_workbenches");
  EXPECT_EQ(listed.value()["total"], 1);
  EXPECT_EQ(listed.value()["items"][0]["syncError"], "offline");
  client.shutdown();
}

TEST_F(PkgCommands, InstallRefusesBadAuthBeforeAnything) {
  HarnessClient client{{}};
  Json input = {{"workbenchId", "notes"}, {"workbenchCode", "notes"}, {"version", "1.0"},
                {"platform", "linux"}, {"arch", "x64"}, {"packageUrl", "https://pkg.example.com/a.zip"},
                {"packageSha256", std::string(64, 'a')}, {"packageSizeBytes", 1},
                {"manifest", Json::object()}};
  Invoked answer = client.invoke("install_workbench_sidecar",
                                 {{"input", input}, {"authContext", {{"accountId", " "}, {"userToken", "t"}}}});
  // An account id of blanks counts as missing.
  EXPECT_EQ(answer.error_value(), "authContext.accountId is required");
  // The refusal comes before any package folder is made.
  EXPECT_FALSE(fs::exists(home_ / "workbenches"));
  client.shutdown();
}

}  // namespace
