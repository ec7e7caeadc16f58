#include "workbench/packages/install.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>

#include "platform/host_target.hpp"
#include "platform/process.hpp"
#include "shell/task.hpp"
#include "support/crypto.hpp"
#include "support/hex.hpp"
#include "support/url/url.hpp"
#include "testlib/https_fixture.hpp"
#include "testlib/sleeping_sidecar.hpp"
#include "workbench/packages/install_command.hpp"
#include "workbench/packages/registry.hpp"
#include "workbench/packages/run_record.hpp"
#include "zip_fixture.hpp"

namespace wb = ostrel::workbench_sidecar_installer;
namespace json = ostrel::support::json;
namespace fs = std::filesystem;
using Starting = ostrel::shell::Task<ostrel::Result<wb::StartedSidecar>>;

namespace {

const char *kManifest = R"({"schemaVersion":1,"entrypoint":"bin/sidecar","hostEnv":"SIDE_HOST",
  "portEnv":"SIDE_PORT","healthPath":"/health","versionPath":"/version","startupTimeoutSeconds":30})";

// The running half stood in by a sleeping process per started sidecar.
class PkgInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    zip_ = ostrel::pkgtest::make_zip({{"bin/sidecar", "#!/bin/sh\nsleep 30\n", 0100644},
                                      {"package_manifest.json", "{\"archive\":true}", std::nullopt}});
    fixture_.server().Get("/pkg.zip", [this](const httplib::Request &, httplib::Response &res) {
      res.set_content(zip_, "application/zip");
    });
    fixture_.start();

    services_.target = ostrel::platform::kMacosArm64;
    services_.download.ca_file = fixture_.ca_file().string();
    services_.download.resolve = {fixture_.resolve_entry()};
    services_.stop_managed = [this](const fs::path &, const std::string &, const std::string &reason) {
      stops_.push_back(reason);
      children_.clear();
      return ostrel::ok();
    };
    services_.resolve_connector_resource_dir = [this](const fs::path &) -> ostrel::Result<fs::path> {
      return root_.path();
    };
    services_.start_sidecar = [this](const wb::SidecarLaunch &launch) -> Starting {
      launched_entrypoint_ = launch.entrypoint;
      co_return ostrel::testlib::start_sleeping_sidecar(children_);
    };
    services_.publish_assets = [](const fs::path &, const std::string &, const std::string &, const fs::path &,
                                  const wb::WorkbenchPackageManifest &) -> ostrel::Result<wb::PublishedAssets> {
      return wb::PublishedAssets{};
    };
  }

  wb::WorkbenchSidecarInstallRequest request() {
    wb::WorkbenchSidecarInstallRequest r;
    r.workbench_id = "notes";
    r.workbench_code = "notes";
    r.version = "1.0.0";
    r.platform = "darwin";
    r.arch = "arm64";
    r.name = "Notes";
    r.package_url = fixture_.url("/pkg.zip");
    r.package_sha256 = ostrel::support::encode_hex(ostrel::support::sha256(zip_));
    for (auto &c : r.package_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    r.package_size_bytes = zip_.size();
    r.manifest = wb::read_manifest(json::parse(kManifest).value()).value();
    return r;
  }

  ostrel::Result<wb::WorkbenchSidecarResult> install(const wb::WorkbenchSidecarInstallRequest &r) {
    wb::ValidatedSidecarAuthContext context{"acct", "token", std::string(64, 'a'), std::nullopt};
    return ostrel::shell::run_inline(wb::install_package(root_.path(), r, context, services_));
  }

  fs::path package_dir() { return wb::installed_package_dir(root_.path(), "notes", "1.0.0"); }
  bool staging_empty() {
    auto staging = root_ / "workbenches" / "staging";
    return !fs::exists(staging) || fs::is_empty(staging);
  }

  ostrel::testlib::TempDir root_;
  ostrel::testlib::HttpsFixture fixture_;
  std::string zip_;
  wb::InstallServices services_;
  std::vector<ostrel::platform::Child> children_;
  std::vector<std::string> stops_;
  fs::path launched_entrypoint_;
};

TEST_F(PkgInstall, InstallsWithTheRequestManifest) {
  auto result = install(request());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->base_url, "http://127.0.0.1:43210");
  EXPECT_EQ(result->package_dir, package_dir().string());
  EXPECT_EQ(stops_, std::vector<std::string>{"before reinstall"});
  EXPECT_EQ(launched_entrypoint_, fs::canonical(package_dir() / "bin/sidecar"));
  EXPECT_NE(fs::status(launched_entrypoint_).permissions() & fs::perms::owner_exec, fs::perms::none);
  // The archive's own manifest was replaced by the request's.
  EXPECT_EQ(wb::read_manifest_file(package_dir())->entrypoint, "bin/sidecar");
  auto registry = wb::read_registry(root_.path()).value();
  ASSERT_EQ(registry.items.size(), 1u);
  EXPECT_EQ(registry.items[0].sync_state, "pending");
  EXPECT_EQ(registry.items[0].package_size_bytes, zip_.size());
  EXPECT_EQ(registry.items[0].name, "Notes");
  EXPECT_TRUE(wb::read_run_record(root_.path(), "notes")->has_value());
  EXPECT_TRUE(staging_empty());

  auto answer = wb::sidecar_result_json(*result);
  EXPECT_FALSE(answer.contains("managedCli"));
  EXPECT_FALSE(answer.contains("managedSkills"));
  EXPECT_FALSE(answer.contains("skillCatalogRefresh"));
  EXPECT_EQ(answer.back(), result->pid);
}

TEST_F(PkgInstall, FailuresBeforeAndAfterThePackageMoves) {
  auto wrong_digest = request();
  wrong_digest.package_sha256 = std::string(64, '0');
  EXPECT_EQ(install(wrong_digest).error(), "Workbench package SHA-256 mismatch");
  EXPECT_TRUE(stops_.empty());  // nothing past the checks ran

  auto bad_entry = request();
  bad_entry.manifest.entrypoint = "bin/missing";
  EXPECT_TRUE(install(bad_entry).error().starts_with("failed to resolve Workbench entrypoint: "));
  EXPECT_TRUE(staging_empty());
  EXPECT_FALSE(fs::exists(package_dir()));

  services_.publish_assets = [](const fs::path &, const std::string &, const std::string &, const fs::path &,
                                const wb::WorkbenchPackageManifest &) -> ostrel::Result<wb::PublishedAssets> {
    return ostrel::fail("publish failed");
  };
  stops_.clear();
  EXPECT_EQ(install(request()).error(), "publish failed");
  EXPECT_EQ(stops_, (std::vector<std::string>{"before reinstall", "after failed managed asset publish"}));
  EXPECT_FALSE(fs::exists(package_dir()));
  EXPECT_TRUE(staging_empty());
  EXPECT_FALSE(fs::exists(wb::registry_path(root_.path())));
}

// A failed reinstall of the installed version leaves its working copy, and
// the record that names it, as they were.
TEST_F(PkgInstall, FailedReinstallKeepsTheWorkingCopy) {
  { auto first = install(request()); ASSERT_TRUE(first.ok()) << first.error(); }
  const auto registry_before = ostrel::testlib::read_file(wb::registry_path(root_.path()));
  const auto working = ostrel::testlib::read_file(package_dir() / "bin/sidecar");

  const std::string broken = ostrel::pkgtest::make_zip({{"bin/sidecar", "#!/bin/sh\nexit 3\n", 0100755}});
  fixture_.stop();
  ostrel::testlib::HttpsFixture second;
  second.server().Get("/pkg.zip", [&](const httplib::Request &, httplib::Response &res) {
    res.set_content(broken, "application/zip");
  });
  second.start();
  services_.download.ca_file = second.ca_file().string();
  services_.download.resolve = {second.resolve_entry()};
  auto reinstall = request();
  reinstall.package_url = second.url("/pkg.zip");
  reinstall.package_sha256 = ostrel::support::encode_hex(ostrel::support::sha256(broken));
  reinstall.package_size_bytes = broken.size();

  const auto start = services_.start_sidecar;
  const auto publish = services_.publish_assets;
  struct Case {
    const char *step;
    std::function<void()> break_it;
  } cases[] = {
      {"start",
       [&] {
         services_.start_sidecar = [](const wb::SidecarLaunch &) -> Starting {
           co_return ostrel::fail("Workbench Sidecar exited before becoming healthy");
         };
       }},
      {"publish",
       [&] {
         services_.publish_assets = [](const fs::path &, const std::string &, const std::string &, const fs::path &,
                                       const wb::WorkbenchPackageManifest &) -> ostrel::Result<wb::PublishedAssets> {
           return ostrel::fail("publish failed");
         };
       }},
      {"persist",
       [&] {
         services_.start_sidecar = [](const wb::SidecarLaunch &) -> Starting {
           co_return wb::StartedSidecar{"http://example.com:80", 1};
         };
       }},
  };
  for (const auto &c : cases) {
    services_.start_sidecar = start;
    services_.publish_assets = publish;
    c.break_it();
    EXPECT_FALSE(install(reinstall).ok()) << c.step;
    EXPECT_EQ(ostrel::testlib::read_file(package_dir() / "bin/sidecar"), working) << c.step;
    EXPECT_EQ(ostrel::testlib::read_file(wb::registry_path(root_.path())), registry_before) << c.step;
    EXPECT_TRUE(staging_empty()) << c.step;
  }
}

TEST_F(PkgInstall, MissingRunningHalfIsReportedNotFaked) {
  services_.start_sidecar = nullptr;
  EXPECT_EQ(install(request()).error(), "start_workbench_sidecar is not available in this build");
  EXPECT_FALSE(fs::exists(package_dir()));
}

TEST_F(PkgInstall, CommandEventsAndAuthCheck) {
  std::vector<json::Value> events;
  auto emit = [&](const json::Value &status) { events.push_back(status); };
  wb::WorkbenchSidecarAuthContext bad{" ", std::nullopt, "t"};
  EXPECT_EQ(
      ostrel::shell::run_inline(wb::run_install_command(request(), bad, services_, emit)).error(),
      "authContext.accountId is required");
  EXPECT_TRUE(events.empty());

  auto r = request();
  r.platform = "linux";
  wb::WorkbenchSidecarAuthContext good{"acct", std::nullopt, "tok"};
  auto failed = ostrel::shell::run_inline(wb::run_install_command(r, good, services_, emit));
  EXPECT_EQ(failed.error(), "workbench package platform mismatch: descriptor=linux, host=darwin");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["state"], "starting");
  EXPECT_FALSE(events[0].contains("pid"));
  EXPECT_EQ(events[0].size(), 7u);
  EXPECT_EQ(events[1]["state"], "error");
  EXPECT_EQ(events[1]["error"], failed.error());
}

}  // namespace
