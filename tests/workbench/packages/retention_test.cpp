/*
 * Exercises the recording of an install and the clean-up that follows it. persist_install_success
 * takes an InstallSuccess, writes the run record and the registry item, and on an upgrade retires
 * package directories that are neither current, nor the rollback version, nor otherwise protected.
 * The fixture supplies a temporary root and a live child process, since an exited pid is refused.
 * The remaining tests call the retention parts directly: resolving a package directory, ageing out
 * staging directories, and the guard that removes a package whose install was not committed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/log.hpp"
#include "testlib/testlib.hpp"
#include "workbench/packages/manifest.hpp"
#include "workbench/packages/persist.hpp"
#include "workbench/packages/registry.hpp"
#include "workbench/packages/retention.hpp"
#include "workbench/packages/run_record.hpp"

namespace wb = ostrel::workbench_sidecar_installer;
namespace retention = ostrel::workbench_sidecar_installer::retention;
namespace fs = std::filesystem;

namespace {

wb::WorkbenchPackageManifest manifest() {
  wb::WorkbenchPackageManifest m;
  m.schema_version = 1;
  m.entrypoint = "bin/sidecar";
  m.host_env = "SIDE_HOST";
  m.port_env = "SIDE_PORT";
  m.health_path = "/health";
  m.version_path = "/version";
  m.startup_timeout_seconds = 30;
  return m;
}

// A process of ours to record: persist captures its identity.
class Sleeper {
 public:
  // The child has to be alive while a test records its pid; kill_on_drop ends it with the fixture,
  // and the sleep of 30 seconds bounds it anyway.
  Sleeper() {
    ostrel::platform::SpawnOptions options;
    options.program = "/bin/sleep";
    options.args = {"30"};
    options.kill_on_drop = true;
    child_.emplace(ostrel::platform::spawn(options).value());
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(child_->pid()); }

 private:
  std::optional<ostrel::platform::Child> child_;
};

class PkgPersist : public ::testing::Test {
 protected:
  // Puts a version on disk without telling the registry, so until it is recorded it looks like a
  // leftover that an upgrade may remove.
  fs::path package(const std::string &version) {
    auto dir = wb::installed_package_dir(root_.path(), "notes", version);
    fs::create_directories(dir);
    EXPECT_TRUE(wb::write_manifest_file(dir, manifest()).ok());
    return dir;
  }
  // Creates the package directory and describes the install, but records nothing; that happens
  // once the value is passed to persist_install_success. Tests change single fields of the result
  // in between.
  wb::InstallSuccess install(const std::string &version) {
    wb::InstallSuccess s;
    s.workbench_id = "notes";
    s.workbench_code = "notes";
    s.version = version;
    s.platform = "linux";
    s.arch = "x64";
    s.package_dir = package(version);
    s.entrypoint = "bin/sidecar";
    s.base_url = "http://127.0.0.1:8080";
    s.pid = sleeper_.pid();
    s.package_sha256 = std::string(64, 'a');
    s.package_size_bytes = 10;
    s.sync_state = "pending";
    return s;
  }
  wb::WorkbenchInstallRecord item() { return wb::read_registry(root_.path())->items.at(0); }
  bool has(const std::string &version) {
    return fs::exists(wb::installed_package_dir(root_.path(), "notes", version));
  }

  ostrel::testlib::TempDir root_;
  Sleeper sleeper_;
};

TEST_F(PkgPersist, LoopbackBaseUrls) {
  EXPECT_EQ(*wb::loopback_port("http://127.0.0.1:8080"), 8080);
  EXPECT_EQ(*wb::loopback_port("http://127.0.0.1:+80"), 80);
  for (auto bad : {"http://127.0.0.1:8080/", "http://127.0.0.1:0", "http://127.0.0.1:65536",
                   "http://localhost:8080", "http://127.0.0.1:"})
    EXPECT_EQ(wb::loopback_port(bad).error(), std::string("Workbench Sidecar baseUrl is not loopback HTTP: ") + bad);
}

TEST_F(PkgPersist, WritesRunRecordThenRegistryItem) {
  auto first = install("1.0");
  first.name = "  Notes  ";
  first.description = "desc";
  ASSERT_TRUE(wb::persist_install_success(root_.path(), first).ok());
  auto run = wb::read_run_record(root_.path(), "notes");
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_TRUE(run->has_value());
  EXPECT_EQ((*run)->record_version, "v2");
  EXPECT_EQ((*run)->port, 8080);
  EXPECT_EQ((*run)->entrypoint, "bin/sidecar");
  EXPECT_EQ((*run)->started_at, (*run)->updated_at);
  EXPECT_TRUE((*run)->process_identity);

  auto i = item();
  EXPECT_EQ(i.sync_state, "pending");
  EXPECT_EQ(i.name, "Notes");
  EXPECT_FALSE(i.previous_version);
  auto installed_at = i.installed_at;

  // An ensure-style commit keeps the display texts and sync state, drops the digest.
  auto again = install("1.0");
  again.package_sha256.reset();
  again.package_size_bytes.reset();
  again.sync_state.reset();
  // Blanks count as no text, so the stored "desc" survives this commit.
  again.description = "   ";
  ASSERT_TRUE(wb::persist_install_success(root_.path(), again).ok());
  i = item();
  EXPECT_EQ(i.sync_state, "pending");
  EXPECT_EQ(i.description, "desc");
  EXPECT_FALSE(i.package_sha256);
  EXPECT_FALSE(i.package_size_bytes);
  EXPECT_FALSE(i.previous_version);
  EXPECT_EQ(i.installed_at, installed_at);

  auto bad = install("2.0");
  bad.sync_state = "Done";
  EXPECT_EQ(wb::persist_install_success(root_.path(), bad).error(), "unsupported Workbench syncState=Done");
  auto gone = install("2.0");
  gone.base_url = "http://127.0.0.1:8080/";
  EXPECT_EQ(wb::persist_install_success(root_.path(), gone).error(),
            "Workbench Sidecar baseUrl is not loopback HTTP: http://127.0.0.1:8080/");
}

TEST_F(PkgPersist, ExitedProcessWritesNothing) {
  ostrel::platform::SpawnOptions options;
  options.program = "/bin/true";
  auto child = ostrel::platform::spawn(options).value();
  auto pid = static_cast<std::uint32_t>(child.pid());
  // Waiting reaps the child. Without it the exited process could linger as a zombie whose pid
  // still exists.
  ASSERT_TRUE(child.wait().ok());
  auto s = install("1.0");
  s.pid = pid;
  EXPECT_EQ(wb::persist_install_success(root_.path(), s).error(),
            "Workbench Sidecar pid=" + std::to_string(pid) + " exited before run record write");
  // Neither file appears, so the liveness check has to come before the first write.
  EXPECT_FALSE(fs::exists(wb::run_record_path(root_.path(), "notes")));
  EXPECT_FALSE(fs::exists(wb::registry_path(root_.path())));
}

TEST_F(PkgPersist, UpgradesKeepOneRollbackVersion) {
  package("stray");
  ASSERT_TRUE(wb::persist_install_success(root_.path(), install("1.0")).ok());
  EXPECT_TRUE(has("stray"));  // the first install retires nothing
  // The registry moves from 1.0 to 2.0, so 1.0 becomes the rollback version; stray is neither of
  // the two and goes, although no install ever recorded it.
  ASSERT_TRUE(wb::persist_install_success(root_.path(), install("2.0")).ok());
  EXPECT_EQ(item().previous_version, "1.0");
  EXPECT_FALSE(has("stray"));
  ASSERT_TRUE(wb::persist_install_success(root_.path(), install("3.0")).ok());
  EXPECT_EQ(item().previous_version, "2.0");
  EXPECT_TRUE(has("3.0"));
  EXPECT_TRUE(has("2.0"));
  EXPECT_FALSE(has("1.0"));
  // A reinstall of 3.0 keeps pointing at 2.0, not at itself.
  ASSERT_TRUE(wb::persist_install_success(root_.path(), install("3.0")).ok());
  EXPECT_EQ(item().previous_version, "2.0");
  // Over a 3.0 whose directory vanished, 4.0 carries 2.0 forward.
  fs::remove_all(wb::installed_package_dir(root_.path(), "notes", "3.0"));
  // The registry still names 3.0 with 2.0 behind it. A version without a directory is no use for a
  // rollback, so its own previous version is passed on.
  auto four = install("4.0");
  ASSERT_TRUE(wb::persist_install_success(root_.path(), four).ok());
  EXPECT_EQ(item().previous_version, "2.0");
}

TEST_F(PkgPersist, ProtectedVersionsSurvive) {
  ASSERT_TRUE(wb::persist_install_success(root_.path(), install("1.0")).ok());
  ASSERT_TRUE(wb::persist_install_success(root_.path(), install("2.0")).ok());
  // 0.5 runs in some process, 0.4 is where one works (its command line names
  // no package), 0.6 is a shim's target, 0.7 has no manifest, "bad name" is
  // not a segment.
  auto running = package("0.5");
  auto working = package("0.4");
  ostrel::platform::SpawnOptions in_folder;
  in_folder.program = "/bin/sleep";
  in_folder.args = {"30"};
  // The working directory is the sole tie between this process and 0.4, so a look at command lines
  // alone would miss it.
  in_folder.working_directory = working;
  in_folder.kill_on_drop = true;
  auto worker = ostrel::platform::spawn(in_folder).value();
  auto shimmed = package("0.6");
  fs::create_directories(wb::installed_package_dir(root_.path(), "notes", "0.7"));
  package("bad name");
  ostrel::testlib::write_file(shimmed / "bin-tool", "x");
  fs::create_directories(root_ / "bin");
  fs::create_symlink(shimmed / "bin-tool", root_ / "bin" / "tool");
  ostrel::testlib::write_file(running / "run.sh", "sleep 30\n");
  ostrel::platform::SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {(running / "run.sh").string()};
  options.kill_on_drop = true;
  auto user = ostrel::platform::spawn(options).value();
  auto ps = retention::active_package_dirs(root_.path());
  ASSERT_TRUE(ps.ok()) << ps.error();
  ASSERT_NE(ps->find((running / "run.sh").string()), std::string::npos);

  ASSERT_TRUE(wb::persist_install_success(root_.path(), install("3.0")).ok());
  EXPECT_TRUE(has("0.5"));
  EXPECT_TRUE(has("0.4"));
  EXPECT_TRUE(has("0.6"));
  EXPECT_TRUE(has("0.7"));
  EXPECT_TRUE(has("bad name"));
  // 1.0 is the control: with 3.0 current and 2.0 as rollback it has no protection, so its removal
  // shows that the clean-up did run.
  EXPECT_FALSE(has("1.0"));
  EXPECT_TRUE(has("2.0"));

  // A dangling shim stops the whole pass: nothing is deleted.
  fs::create_symlink(root_ / "missing", root_ / "bin" / "dangling");
  std::vector<std::string> warnings;
  auto previous = ostrel::log::set_sink([&](ostrel::log::Level, std::string_view target, std::string_view message) {
    if (target == retention::kLogTarget) warnings.emplace_back(message);
  });
  package("0.8");
  // The install still succeeds when the clean-up is skipped; the reason goes to the log.
  ASSERT_TRUE(wb::persist_install_success(root_.path(), install("4.0")).ok());
  ostrel::log::set_sink(previous);
  EXPECT_TRUE(has("0.8"));
  // With 4.0 current and 3.0 as rollback, 2.0 would have gone in a normal pass. An unresolved shim
  // could belong to one of the packages, so none is removed.
  EXPECT_TRUE(has("2.0"));
  ASSERT_FALSE(warnings.empty());
  EXPECT_TRUE(warnings.back().starts_with("skipping Workbench package cleanup workbench_id=notes: ")) << warnings.back();
}

TEST(PkgRetention, PackageDirRefusesLinks) {
  ostrel::testlib::TempDir root, elsewhere;
  fs::create_directories(root / "workbenches" / "packages");
  // Following this link would let a clean-up of notes delete files outside the root.
  fs::create_directory_symlink(elsewhere.path(), root / "workbenches" / "packages" / "notes");
  auto dir = retention::package_dir_of(root.path(), "notes");
  // The message carries the canonical root, since a temporary directory may itself be reached
  // through a symlink, as /tmp is on macOS.
  EXPECT_EQ(dir.error(), "cleanup refuses non-directory or symlink " +
                             (fs::canonical(root.path()) / "workbenches/packages/notes").string());
  // The id has to be a valid segment, so ".." cannot climb out of the packages directory; a valid
  // id without a directory gives the plain system error.
  EXPECT_EQ(retention::package_dir_of(root.path(), "..").error(), "workbenchId is not a valid package segment");
  EXPECT_EQ(retention::package_dir_of(root.path(), "other").error(), "No such file or directory");
}

TEST(PkgRetention, StaleStagingAfterOneDay) {
  ostrel::testlib::TempDir root;
  auto staging = root / "workbenches" / "staging";
  // Sets the modification time back, because the age is judged from that and not from the number
  // in the name.
  auto make = [&](const std::string &name, int age_seconds) {
    fs::create_directories(staging / name);
    fs::last_write_time(staging / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  };
  make("notes-1.0-123", 86399);
  make("notes-1.0-124", 86400);
  // The end of the name must be digits but need not fit a 64-bit integer: this 20-digit number is
  // above 18446744073709551615 and the directory still goes. The endings abc and plain do not
  // match, so those two stay although they are older than a day.
  make("gc-notes-99999999999999999999", 90000);
  make("notes-1.0-abc", 90000);
  make("plain", 90000);
  ostrel::testlib::write_file(staging / "file-1", "x");
  retention::cleanup_stale_staging(root.path());
  EXPECT_TRUE(fs::exists(staging / "notes-1.0-123"));
  EXPECT_FALSE(fs::exists(staging / "notes-1.0-124"));
  EXPECT_FALSE(fs::exists(staging / "gc-notes-99999999999999999999"));
  EXPECT_TRUE(fs::exists(staging / "notes-1.0-abc"));
  EXPECT_TRUE(fs::exists(staging / "plain"));
  EXPECT_TRUE(fs::exists(staging / "file-1"));
}

TEST(PkgRetention, UncommittedPackageRollsBackUnlessRegistered) {
  ostrel::testlib::TempDir root;
  auto dir = wb::installed_package_dir(root.path(), "notes", "1.0");
  fs::create_directories(dir);
  { retention::UncommittedPackage guard(root.path(), "notes", dir); }
  EXPECT_FALSE(fs::exists(dir));

  fs::create_directories(dir);
  {
    retention::UncommittedPackage guard(root.path(), "notes", dir);
    guard.commit();
  }
  EXPECT_TRUE(fs::exists(dir));

  // A reinstall of the registered version keeps the directory the registry names.
  wb::WorkbenchInstallRegistry registry;
  registry.updated_at = "t";
  wb::WorkbenchInstallRecord record;
  record.workbench_id = record.workbench_code = "notes";
  record.version = "1.0";
  record.platform = "linux";
  record.arch = "x64";
  // This path ties the record to the directory. The guard below is not committed either, yet it
  // must keep what the registry names.
  record.package_dir = dir.string();
  record.manifest_path = (dir / "package_manifest.json").string();
  registry.items.push_back(record);
  ASSERT_TRUE(wb::write_registry(wb::registry_path(root.path()), registry).ok());
  { retention::UncommittedPackage guard(root.path(), "notes", dir); }
  EXPECT_TRUE(fs::exists(dir));
}

}  // namespace
