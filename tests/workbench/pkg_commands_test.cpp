/*
 * Drives the package commands from outside: a HarnessClient sends a command name with JSON
 * arguments and gets back JSON or an error text, and the tests then compare the answer with what
 * is on disk. The PkgCommands fixture points the runtime home at a temporary directory, which has
 * to happen before a client starts. Its refusal tests look there for "workbenches", which must not
 * appear. The HTTPS test uses temporary homes instead and takes one package through download,
 * install, start, listing and stop.
 */
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <gtest/gtest.h>

#include "../app/app_harness.hpp"
#include "pkg_zip_fixture.hpp"
#include "support/crypto.hpp"
#include "support/hex.hpp"
#include "testlib/forward_proxy.hpp"
#include "testlib/harness_client.hpp"
#include "testlib/https_fixture.hpp"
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
  // home_ is already built here although it is declared further down, because members are
  // initialised before the constructor body runs.
  PkgCommands() { ::setenv("OSTREL_SERVER_HOME", home_.path().c_str(), 1); }
  // Runs before home_ is destroyed, so the variable does not go on naming a removed directory.
  ~PkgCommands() override { ::unsetenv("OSTREL_SERVER_HOME"); }
  ostrel::testlib::TempDir home_;
};

TEST_F(PkgCommands, ListAndMarkThroughTheDispatcher) {
  HarnessClient client{{}};
  Invoked empty = client.invoke("list_installed_workbenches");
  ASSERT_TRUE(empty.json) << empty.error.value_or("");
  // Compared as text, so key order and spacing count as well as the values.
  EXPECT_EQ(*empty.json, R"({"items":[],"total":0})");

  Invoked missing = client.invoke("mark_workbench_sync_state",
                                  {{"input", {{"workbenchId", "notes"}, {"syncState", "synced"}}}});
  EXPECT_EQ(missing.error_value(), "Workbench notes is not installed");

  // A version directory holding just a manifest is enough to count as installed; no entrypoint
  // file is made.
  auto dir = wb::installed_package_dir(home_.path(), "notes", "1.0");
  fs::create_directories(dir);
  // Filled by position. Several neighbouring fields are strings, so a changed field order could
  // still compile and swap their values.
  wb::WorkbenchPackageManifest m{1, "bin/s", "H", "P", "/h", "/v", 30, std::nullopt, {}};
  ASSERT_TRUE(wb::write_manifest_file(dir, m).ok());
  // The input is given as an array here, in the order id, state, error, where the call above used
  // an object. The blanks around "offline" must be trimmed.
  Invoked marked = client.invoke("mark_workbench_sync_state",
                                 {{"input", Json::array({"notes", "failed", " offline "})}});
  ASSERT_TRUE(marked.json) << marked.error.value_or("");
  auto view = marked.value();
  EXPECT_EQ(view["syncState"], "failed");
  EXPECT_EQ(view["syncError"], "offline");
  EXPECT_EQ(view["installState"], "installed");
  // The test itself writes no registry, so this one item was put there by the commands.
  EXPECT_EQ(wb::read_registry(home_.path())->items.size(), 1u);

  Invoked listed = client.invoke("list_installed_workbenches");
  EXPECT_EQ(listed.value()["total"], 1);
  EXPECT_EQ(listed.value()["items"][0]["syncError"], "offline");
  client.shutdown();
}

TEST_F(PkgCommands, InstallRefusesBadAuthBeforeAnything) {
  HarnessClient client{{}};
  // The account id sent with this input is a single blank, which must count as missing.
  Json input = {{"workbenchId", "notes"}, {"workbenchCode", "notes"}, {"version", "1.0"},
                {"platform", "linux"}, {"arch", "x64"}, {"packageUrl", "https://pkg.example.com/a.zip"},
                {"packageSha256", std::string(64, 'a')}, {"packageSizeBytes", 1},
                {"manifest", Json::array({1, "bin/s", "H", "P", "/h", "/v", 30})}};
  Invoked answer = client.invoke("install_workbench_sidecar",
                                 {{"input", input}, {"authContext", {{"accountId", " "}, {"userToken", "t"}}}});
  EXPECT_EQ(answer.error_value(), "authContext.accountId is required");
  // Staging directories live under "workbenches" too, so its absence shows that the refusal came
  // before any was prepared.
  EXPECT_FALSE(fs::exists(home_ / "workbenches"));
  client.shutdown();
}

// A whole install through the harness: the package comes over HTTPS from a
// host reached through the harness's CA and host override, and the fake
// sidecar in it is started and answers its health probe.
TEST(PkgInstallThroughHarness, InstallsAndStartsAPackageFromAnHttpsHost) {
  // This test does not use the fixture, so the package is expected under .ostrel-server in the
  // temporary home.
  ostrel::testlib::TempHomes homes;
  // The sidecar is a real program from the build directory. Mode 0100755 matters, since without
  // the execute bit the unpacked file could not be started.
  const std::string zip = ostrel::pkgtest::make_zip(
      {{"bin/sidecar", ostrel::testlib::read_file(ostrel::testlib::build_dir() / "tests" / "fake-sidecar"),
        0100755},
       {"sidecar.json", "{}", 0100644}});
  ostrel::testlib::HttpsFixture packages("pkg.veltan-packages.example");
  // The request handler runs on a server thread, so the counter is guarded both there and in the
  // final check.
  std::mutex mutex;
  int downloads = 0;
  packages.server().Get("/notes-1.0.0.zip", [&](const httplib::Request &, httplib::Response &res) {
    std::lock_guard lock(mutex);
    ++downloads;
    res.set_content(zip, "application/zip");
  });
  packages.start();
  HarnessClient client{{"--ca-file", packages.ca_file().string(), "--resolve", packages.resolve_entry()}};

  Json input = {{"workbenchId", "notes"}, {"workbenchCode", "notes"}, {"version", "1.0.0"},
                {"platform", "linux"}, {"arch", "x64"}, {"packageUrl", packages.url("/notes-1.0.0.zip")},
                {"packageSha256", ostrel::support::encode_hex(ostrel::support::sha256(zip))},
                {"packageSizeBytes", zip.size()},
                {"manifest", {{"schemaVersion", 1}, {"entrypoint", "bin/sidecar"}, {"hostEnv", "SIDE_HOST"},
                              {"portEnv", "SIDE_PORT"}, {"healthPath", "/health"}, {"versionPath", "/version"},
                              {"startupTimeoutSeconds", 30}}}};
  Invoked installed = client.invoke("install_workbench_sidecar",
                                    {{"input", input}, {"authContext", {{"accountId", "acct-1"}, {"userToken", "t"}}}});
  ASSERT_TRUE(installed.json) << installed.error.value_or("");
  const Json result = installed.value();
  EXPECT_EQ(result["workbenchId"], "notes");
  EXPECT_EQ(result["packageDir"],
            wb::installed_package_dir(homes.home() / ".ostrel-server", "notes", "1.0.0").string());
  // The port is not known in advance, so only the start of the address is compared.
  EXPECT_TRUE(result["baseUrl"].get<std::string>().starts_with("http://127.0.0.1:"));
  EXPECT_GT(result["pid"].get<std::int64_t>(), 0);

  Invoked status = client.invoke("list_workbench_sidecar_status");
  ASSERT_TRUE(status.json) << status.error.value_or("");
  EXPECT_EQ(status.value()["total"], 1);
  // "null" is the JSON answer of a command that succeeds without a value.
  EXPECT_EQ(client.invoke("stop_all_workbench_sidecars").json, "null");
  client.shutdown();
  std::lock_guard lock(mutex);
  // Exactly one request: the package is not fetched again for the start.
  EXPECT_EQ(downloads, 1);
}

// A manifest the reader refuses ends the command in its argument extraction:
// no event, no download (the harness's package requests would go through the
// proxy), nothing written.
TEST_F(PkgCommands, MalformedManifestCostsNothing) {
  ostrel::testlib::ForwardProxy proxy;
  ostrel::testlib::ScopedEnv https_proxy("https_proxy", proxy.url());
  // A no_proxy value inherited from the tester's environment could send requests past the proxy,
  // and its empty request list would then prove nothing. Both spellings are cleared, before the
  // client starts and inherits them.
  ostrel::testlib::ScopedEnv no_proxy("no_proxy", std::nullopt);
  ostrel::testlib::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  HarnessClient client{{}};
  const Json manifest = {{"schemaVersion", 1}, {"entrypoint", "bin/s"}, {"hostEnv", "H"}, {"portEnv", "P"},
                         {"healthPath", "/h"}, {"versionPath", "/v"}, {"startupTimeoutSeconds", 30}};
  // Each changed copy differs from a valid manifest in one field, so the error can have only that
  // cause.
  Json missing_key = manifest;
  missing_key.erase("hostEnv");
  Json wide_schema = manifest;
  // One more than 255, the largest value a u8 holds.
  wide_schema["schemaVersion"] = 256;
  struct Case {
    Json manifest;
    std::string error;
  } cases[] = {
      {missing_key, "missing field `hostEnv`"},
      {wide_schema, "invalid value: integer `256`, expected u8"},
      {Json::array({1, "bin/s"}), "invalid length 2, expected struct WorkbenchPackageManifest with 9 elements"},
  };
  // One client serves all the cases, so the checks after the loop cover every one of them.
  for (const auto &c : cases) {
    Json input = {{"workbenchId", "notes"}, {"workbenchCode", "notes"}, {"version", "1.0"},
                  {"platform", "linux"}, {"arch", "x64"}, {"packageUrl", "https://pkg.example.com/a.zip"},
                  {"packageSha256", std::string(64, 'a')}, {"packageSizeBytes", 1}, {"manifest", c.manifest}};
    Invoked answer = client.invoke("install_workbench_sidecar",
                                   {{"input", input}, {"authContext", {{"accountId", "acct"}, {"userToken", "t"}}}});
    // The account data is valid here, so the manifest is what gets refused. The common start of
    // the message shows that reading the arguments failed, not the install.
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
