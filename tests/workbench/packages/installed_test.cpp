#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

#include "platform/host_target.hpp"
#include "server/runtime_control_store.hpp"
#include "support/json/json.hpp"
#include "testlib/testlib.hpp"
#include "workbench/packages/installed.hpp"
#include "workbench/packages/manifest.hpp"
#include "workbench/packages/registry.hpp"

namespace wb = ostrel::workbench_sidecar_installer;
namespace json = ostrel::support::json;
namespace fs = std::filesystem;
using ostrel::platform::kLinuxX64;
using ostrel::platform::kMacosArm64;

namespace {

wb::WorkbenchPackageManifest manifest(const std::string &entrypoint = "bin/sidecar") {
  wb::WorkbenchPackageManifest m;
  m.schema_version = 1;
  m.entrypoint = entrypoint;
  m.host_env = "SIDE_HOST";
  m.port_env = "SIDE_PORT";
  m.health_path = "/health";
  m.version_path = "/version";
  m.startup_timeout_seconds = 30;
  return m;
}

fs::path add_package(const fs::path &root, const std::string &id, const std::string &version,
                     const std::string &entrypoint = "bin/sidecar") {
  auto dir = wb::installed_package_dir(root, id, version);
  fs::create_directories(dir);
  EXPECT_TRUE(wb::write_manifest_file(dir, manifest(entrypoint)).ok());
  return dir;
}

void set_mtime(const fs::path &p, int seconds_ago) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

TEST(PkgInstalled, DiscoveryKeepsTheNewestVersionOfEach) {
  ostrel::testlib::TempDir root;
  EXPECT_TRUE(wb::discover_installed_packages(root.path(), kMacosArm64)->empty());
  auto old_dir = add_package(root.path(), "notes", "1.0");
  auto new_dir = add_package(root.path(), "notes", "2.0");
  set_mtime(old_dir, 10);
  set_mtime(new_dir, 100);  // 1.0 is the later one
  add_package(root.path(), "chat", "3.0", "bin/Avatar-runner");
  fs::create_directories(wb::installed_package_dir(root.path(), "chat", "4.0"));  // no manifest
  fs::create_directories(root / "workbenches/packages/bad id/1.0");

  for (const auto *target : {&kMacosArm64, &kLinuxX64}) {
    auto found = wb::discover_installed_packages(root.path(), *target);
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].workbench_id, "chat");
    EXPECT_EQ((*found)[0].workbench_code, "avatar");
    EXPECT_EQ((*found)[0].version, "3.0");
    EXPECT_EQ((*found)[1].workbench_code, "notes");
    EXPECT_EQ((*found)[1].version, "1.0");
    EXPECT_EQ((*found)[1].sync_state, "unknown");
    EXPECT_EQ((*found)[1].platform, target->workbench_platform);
    EXPECT_EQ((*found)[1].arch, target->workbench_arch);
  }
  auto listed = wb::list_installed(root.path(), kLinuxX64).value();
  EXPECT_EQ(listed["total"], 2);
  EXPECT_EQ(listed["items"][1]["installState"], "installed");
  EXPECT_FALSE(listed["items"][1].contains("previousVersion"));
  EXPECT_FALSE(listed["items"][1].contains("managedSkills"));
  EXPECT_FALSE(fs::exists(wb::registry_path(root.path())));
}

TEST(PkgInstalled, MarkSyncStateWritesTheDiscoveredRegistry) {
  ostrel::testlib::TempDir root;
  add_package(root.path(), "notes", "1.0");
  auto mark = [&](const char *state, std::optional<std::string> error, const char *id = "notes") {
    return wb::mark_sync_state(root.path(), wb::WorkbenchSyncStateRequest{id, state, error}, kLinuxX64);
  };
  auto failed = mark("failed", "  boom  ");
  ASSERT_TRUE(failed.ok()) << failed.error();
  EXPECT_EQ((*failed)["syncState"], "failed");
  EXPECT_EQ((*failed)["syncError"], "boom");
  EXPECT_EQ((*failed)["installedVersion"], "1.0");
  auto registry = wb::read_registry(root.path()).value();
  ASSERT_EQ(registry.items.size(), 1u);
  EXPECT_EQ(registry.items[0].sync_error, "boom");

  EXPECT_FALSE(mark("failed", "   ")->contains("syncError"));
  EXPECT_FALSE(mark("synced", "ignored")->contains("syncError"));
  EXPECT_FALSE(wb::read_registry(root.path())->items[0].sync_error);

  auto before = ostrel::testlib::read_file(wb::registry_path(root.path()));
  EXPECT_EQ(mark("Synced", std::nullopt).error(), "unsupported Workbench syncState=Synced");
  EXPECT_EQ(mark("synced", std::nullopt, "other").error(), "Workbench other is not installed");
  EXPECT_EQ(mark("synced", std::nullopt, "..").error(), "workbenchId is not a valid package segment");
  EXPECT_EQ(ostrel::testlib::read_file(wb::registry_path(root.path())), before);

  // From now on the listing comes from the registry, and a lost package shows.
  fs::remove_all(wb::installed_package_dir(root.path(), "notes", "1.0"));
  auto listed = wb::list_installed(root.path(), kLinuxX64).value();
  EXPECT_EQ(listed["total"], 1);
  EXPECT_EQ(listed["items"][0]["installState"], "broken");
  EXPECT_EQ(listed["items"][0]["syncState"], "synced");
}

TEST(PkgInstalled, MarkWaitsForTheStoreLock) {
  ostrel::testlib::TempDir root;
  add_package(root.path(), "notes", "1.0");
  auto store = ostrel::runtime_control_store::at_root(root.path());
  ASSERT_TRUE(store.ensure_layout().ok());
  auto held = store.lock_with_timeout(std::chrono::milliseconds(100));
  ASSERT_TRUE(held.ok());
  auto start = std::chrono::steady_clock::now();
  auto result = wb::mark_sync_state(root.path(), {"notes", "synced", std::nullopt}, kLinuxX64);
  EXPECT_FALSE(result.ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  EXPECT_FALSE(fs::exists(wb::registry_path(root.path())));
}

}  // namespace
