// A reinstalled version's working copy waits aside until the new copy is
// recorded, goes back on failure, and survives a crash at any point.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <thread>

#include "platform/process.hpp"
#include "testlib/testlib.hpp"
#include "workbench/packages/registry.hpp"
#include "workbench/packages/run_record.hpp"
#include "workbench/packages/retention.hpp"
#include "workbench/packages/set_aside.hpp"
#include "workbench/packages/staging.hpp"

namespace wb = ostrel::workbench_sidecar_installer;
namespace fs = std::filesystem;
using ostrel::testlib::read_file;
using ostrel::testlib::write_file;

namespace {

class PkgSetAside : public ::testing::Test {
 protected:
  fs::path installed() const { return wb::installed_package_dir(root_.path(), "notes", "1.0.0"); }
  fs::path staging() const { return root_ / "workbenches" / "staging"; }

  // A copy of notes 1.0.0 with one file saying which copy it is.
  void install(const std::string &which) {
    auto dir = wb::prepare_staging_dir(root_.path(), "notes", "1.0.0").value();
    write_file(dir / "which", which);
    ASSERT_TRUE(wb::install_staging_dir(root_.path(), "notes", "1.0.0", dir).ok());
  }
  std::vector<std::string> staging_names() const {
    std::vector<std::string> names;
    if (fs::exists(staging()))
      for (const auto &e : fs::directory_iterator(staging())) names.push_back(e.path().filename().string());
    return names;
  }

  ostrel::testlib::TempDir root_;
};

TEST_F(PkgSetAside, GuardPutsTheCopyBackUnlessCommitted) {
  install("old");
  {
    auto copy = wb::set_aside_installed(root_.path(), "notes", "1.0.0");
    ASSERT_TRUE(copy.ok()) << copy.error();
    ASSERT_TRUE(copy->has_value());
    EXPECT_EQ((*copy)->parent_path(), staging());
    EXPECT_TRUE((*copy)->filename().string().starts_with("replaced+notes+1.0.0+"));
    EXPECT_FALSE(fs::exists(installed()));
    wb::SetAsidePackage previous(root_.path(), "notes", "1.0.0", std::move(*copy));
    install("new");  // then the install fails: the new copy is replaced by the old
  }
  EXPECT_EQ(read_file(installed() / "which"), "old");
  EXPECT_TRUE(staging_names().empty());

  {
    wb::SetAsidePackage previous(root_.path(), "notes", "1.0.0",
                                 wb::set_aside_installed(root_.path(), "notes", "1.0.0").value());
    install("new");
    previous.commit();
  }
  EXPECT_EQ(read_file(installed() / "which"), "new");
  EXPECT_TRUE(staging_names().empty());

  // Nothing installed: nothing set aside, nothing to put back.
  auto none = wb::set_aside_installed(root_.path(), "notes", "2.0.0");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

// What a crash leaves, put right by the next install or start.
TEST_F(PkgSetAside, RestoreAfterACrash) {
  auto aside = [&](const std::string &nanos, const std::string &which) {
    auto dir = staging() / ("replaced+notes+1.0.0+" + nanos);
    fs::create_directories(dir);
    write_file(dir / "which", which);
    return dir;
  };
  // Between the renames: nothing installed, the copy aside.
  aside("100", "old");
  wb::restore_set_aside_packages(root_.path());
  EXPECT_EQ(read_file(installed() / "which"), "old");
  EXPECT_TRUE(staging_names().empty());

  // After the second rename, before the record: the unrecorded copy goes.
  fs::rename(installed(), staging() / "x");
  install("unrecorded");
  fs::rename(staging() / "x", staging() / "replaced+notes+1.0.0+200");
  // Two crashes in a row: the copy set aside last is the one that was installed.
  aside("99", "older");
  // Names that only look like a copy are left alone.
  aside("", "bad");
  fs::create_directories(staging() / "replaced+notes+1.0.0+1+2");
  wb::restore_set_aside_packages(root_.path());
  EXPECT_EQ(read_file(installed() / "which"), "old");
  auto names = staging_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"replaced+notes+1.0.0+", "replaced+notes+1.0.0+1+2"}));
}

// A crash after the reinstall was recorded: the recorded copy stays and the
// one aside is discarded; before it was recorded, the copy aside goes back.
// Whatever runs from the copy that goes is stopped first.
TEST_F(PkgSetAside, RecoveryKeepsARecordedReinstall) {
  const std::string recorded_sha(64, 'b');
  auto registry_naming = [&](const std::string &sha, std::uint64_t size) {
    wb::WorkbenchInstallRegistry registry;
    registry.schema_version = 1;
    registry.updated_at = "2026-12-31T10:00:00Z";
    wb::WorkbenchInstallRecord item;
    item.workbench_id = item.workbench_code = "notes";
    item.version = "1.0.0";
    item.platform = "darwin";
    item.arch = "arm64";
    item.package_dir = installed().string();
    item.manifest_path = (installed() / "package_manifest.json").string();
    item.package_sha256 = sha;
    item.package_size_bytes = size;
    item.installed_at = item.updated_at = registry.updated_at;
    registry.items.push_back(item);
    ASSERT_TRUE(wb::write_registry(wb::registry_path(root_.path()), registry).ok());
  };
  struct Case {
    std::string name;
    std::string registry_sha;
    std::uint64_t registry_size;
    bool new_copy_in_place;
    std::string kept;
  } cases[] = {
      {"recorded", "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB", 7, true, "new"},
      {"not recorded", std::string(64, 'a'), 7, true, "old"},
      {"recorded with another size", recorded_sha, 8, true, "old"},
      {"recorded, the new copy not yet moved in", recorded_sha, 7, false, "old"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_.path() / "workbenches");
    install("old");
    auto copy = wb::set_aside_installed(root_.path(), "notes", "1.0.0", wb::Replacement{recorded_sha, 7});
    ASSERT_TRUE(copy.ok() && copy->has_value()) << (copy.ok() ? "" : copy.error());
    if (c.new_copy_in_place) install("new");
    registry_naming(c.registry_sha, c.registry_size);
    std::vector<fs::path> stopped;
    wb::restore_set_aside_packages(root_.path(),
                                   [&](const fs::path &, std::string_view id, const fs::path &path) {
                                     EXPECT_EQ(id, "notes");
                                     EXPECT_TRUE(fs::exists(path)) << "stopped after it was retired";
                                     stopped.push_back(path);
                                     return ostrel::ok();
                                   });
    EXPECT_EQ(read_file(installed() / "which"), c.kept);
    EXPECT_TRUE(staging_names().empty()) << staging_names().front();
    // The copy that went is the one whose processes were stopped.
    if (c.new_copy_in_place)
      EXPECT_EQ(stopped, std::vector<fs::path>{c.kept == "new" ? **copy : installed()});
    else
      EXPECT_TRUE(stopped.empty());
  }
}

// What cannot be judged is left as it is; an intent whose copy never moved
// aside goes.
TEST_F(PkgSetAside, RecoveryLeavesWhatItCannotJudge) {
  install("old");
  auto copy = wb::set_aside_installed(root_.path(), "notes", "1.0.0", wb::Replacement{std::string(64, 'b'), 7});
  ASSERT_TRUE(copy.ok() && copy->has_value());
  install("new");
  write_file(root_ / "workbenches" / "registry.json", "{not json");
  write_file(staging() / "replaced+notes+1.0.0+5.install", "{}");
  wb::restore_set_aside_packages(root_.path());
  EXPECT_EQ(read_file(installed() / "which"), "new");
  EXPECT_TRUE(fs::exists(**copy));
  auto names = staging_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{(*copy)->filename().string(), (*copy)->filename().string() + ".install"}));

  // A stop that fails keeps both copies for the next try.
  fs::remove(root_ / "workbenches" / "registry.json");
  wb::restore_set_aside_packages(root_.path(), [](const fs::path &, std::string_view, const fs::path &) {
    return ostrel::Status(ostrel::fail("still running"));
  });
  EXPECT_EQ(read_file(installed() / "which"), "new");
  EXPECT_TRUE(fs::exists(**copy));
}

TEST_F(PkgSetAside, StaleStagingCleanupKeepsCopies) {
  const std::string names[] = {"replaced+notes+1.0.0+123", "replaced+notes+1.0-+123"};
  for (const auto &name : names) {
    fs::create_directories(staging() / name);
    fs::last_write_time(staging() / name, fs::file_time_type::clock::now() - std::chrono::hours(72));
  }
  wb::retention::cleanup_stale_staging(root_.path());
  for (const auto &name : names) EXPECT_TRUE(fs::exists(staging() / name)) << name;
}

// The install's file steps killed many times over, most often right between
// the two renames (the swapper is stopped at random points until one finds
// it there): the next restore always leaves one whole copy installed.
TEST_F(PkgSetAside, KilledReinstallNeverLosesTheInstalledVersion) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 200);
  const int trials = 60;
  int cut_between_renames = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(trial);
    ostrel::platform::SpawnOptions options;
    options.program = ostrel::testlib::build_dir() / "tests" / "fake-package-swapper";
    options.args = {root_.path().string()};
    options.stdout_mode = ostrel::platform::Stdio::pipe;
    options.stderr_mode = ostrel::platform::Stdio::inherit;
    options.kill_on_drop = true;
    options.environment.set("ASAN_OPTIONS", "detect_leaks=0");
    auto child = ostrel::platform::spawn(options);
    ASSERT_TRUE(child.ok()) << child.error();
    auto out = child->take_stdout();
    char buf[8] = {};
    ASSERT_EQ(::read(out.get(), buf, sizeof buf), 6);  // one copy is installed
    bool between = false;
    for (int sample = 0; sample < 5000 && !between; ++sample) {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      ASSERT_TRUE(child->signal(SIGSTOP).ok());
      int raw = 0;
      ASSERT_EQ(::waitpid(child->pid(), &raw, WUNTRACED), child->pid());
      ASSERT_TRUE(WIFSTOPPED(raw)) << "the swapper stopped by itself";
      between = !fs::exists(fs::symlink_status(installed()));
      if (!between) {
        ASSERT_TRUE(child->signal(SIGCONT).ok());
      }
    }
    ASSERT_TRUE(child->signal(SIGKILL).ok());
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    ASSERT_EQ(status->signal(), SIGKILL) << status->text();
    if (between) ++cut_between_renames;

    wb::restore_set_aside_packages(root_.path());
    ASSERT_TRUE(fs::is_directory(installed())) << "the installed version is lost";
    const auto a = read_file(installed() / "a");
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(read_file(installed() / "b"), a) << "a copy cut short is installed";
    for (const auto &name : staging_names()) EXPECT_FALSE(wb::is_set_aside_name(name)) << name;
  }
  RecordProperty("cut_between_renames", cut_between_renames);
  // Most kills landed where a lost copy used to be lost.
  EXPECT_GE(cut_between_renames, trials / 2);
}

}  // namespace
