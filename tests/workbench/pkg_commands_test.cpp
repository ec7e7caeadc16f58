#include <stdlib.h>

#include <filesystem>
#include <gtest/gtest.h>

#include "app/app_harness.hpp"
#include "testlib/forward_proxy.hpp"
#include "testlib/harness_client.hpp"
#include "testlib/testlib.hpp"
#include "workbench/manifest.hpp"
#include "workbench/registry.hpp"

namespace wb = ostrel::workbench_sidecar_installer;
namespace fs = std::filesystem;
using ostrel::testlib::HarnessClient;
using ostrel::testlib::Invoked;
using ostrel::testlib::Json;

namespace {

// The harness inherits the runtime home override set before it starts.
class PkgCommands : public ::testing::Test {
 protected:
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
  fs::create_directories(dir);
  wb::WorkbenchPackageManifest m{1, "bin/s", "H", "P", "/h", "/v", 30, std::nullopt, {}};
  ASSERT_TRUE(wb::write_manifest_file(dir, m).ok());
  Invoked marked = client.invoke("mark_workbench_sync_state",
                                 {{"input", Json::array({"notes", "failed", " offline "})}});
  ASSERT_TRUE(marked.json) << marked.error.value_or("");
  auto view = marked.value();
  EXPECT_EQ(view["syncState"], "failed");
  EXPECT_EQ(view["syncError"], "offline");
  EXPECT_EQ(view["installState"], "installed");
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
                {"manifest", Json::array({1, "bin/s", "H", "P", "/h", "/v", 30})}};
  Invoked answer = client.invoke("install_workbench_sidecar",
                                 {{"input", input}, {"authContext", {{"accountId", " "}, {"userToken", "t"}}}});
  EXPECT_EQ(answer.error_value(), "authContext.accountId is required");
  EXPECT_FALSE(fs::exists(home_ / "workbenches"));
  client.shutdown();
}

// A manifest the reader refuses ends the command in its argument extraction:
// no event, no download (the harness's package requests would go through the
// proxy), nothing written.
TEST_F(PkgCommands, MalformedManifestCostsNothing) {
  ostrel::testlib::ForwardProxy proxy;
  ostrel::testlib::ScopedEnv https_proxy("https_proxy", proxy.url());
  ostrel::testlib::ScopedEnv no_proxy("no_proxy", std::nullopt);
  ostrel::testlib::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  HarnessClient client{{}};
  const Json manifest = {{"schemaVersion", 1}, {"entrypoint", "bin/s"}, {"hostEnv", "H"}, {"portEnv", "P"},
                         {"healthPath", "/h"}, {"versionPath", "/v"}, {"startupTimeoutSeconds", 30}};
  Json missing_key = manifest;
  missing_key.erase("hostEnv");
  Json wide_schema = manifest;
  wide_schema["schemaVersion"] = 256;
  struct Case {
    Json manifest;
    std::string error;
  } cases[] = {
      {missing_key, "missing field `hostEnv`"},
      {wide_schema, "invalid value: integer `256`, expected u8"},
      {Json::array({1, "bin/s"}), "invalid length 2, expected struct WorkbenchPackageManifest with 9 elements"},
  };
  for (const auto &c : cases) {
    Json input = {{"workbenchId", "notes"}, {"workbenchCode", "notes"}, {"version", "1.0"},
                  {"platform", "linux"}, {"arch", "x64"}, {"packageUrl", "https://pkg.example.com/a.zip"},
                  {"packageSha256", std::string(64, 'a')}, {"packageSizeBytes", 1}, {"manifest", c.manifest}};
    Invoked answer = client.invoke("install_workbench_sidecar",
                                   {{"input", input}, {"authContext", {{"accountId", "acct"}, {"userToken", "t"}}}});
    EXPECT_EQ(answer.error_value(),
              "invalid args `input` for command `install_workbench_sidecar`: " + c.error);
  }
  Json events = client.call(Json{{"op", "events"}});
  EXPECT_EQ(events["events"], Json::array());
  EXPECT_EQ(proxy.requests(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(home_ / "workbenches"));
  client.shutdown();
}

}  // namespace
