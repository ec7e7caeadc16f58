// The sidecar state's operations: stop one, inspect, keep-or-replace, and
// stop-all, which goes on past failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "sidecar_fixture.hpp"
#include "testlib/log_capture.hpp"
#include "workbench/packages/run_record.hpp"
#include "workbench/sidecars/sidecar_recorded_stop.hpp"
#include "workbench/sidecars/sidecar_supervision.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using workbench_test::handle_of;
using workbench_test::spawn_sidecar;
using workbench_test::write_sidecar_config;

// Every test gets its own fixture object, so its directory, sidecar map and run records start out
// empty. A sidecar can be known in two independent ways: through a handle in the state's map,
// which insert adds, or through a run record under root(), which record writes. The tests combine
// the two to reach each path of the operations: handle only, record only, both, or neither.
class RunSupervisionTest : public ::testing::Test {
 protected:
  // A running fake sidecar in its own directory.
  platform::Child start(const std::string &name, nlohmann::json config = nlohmann::json::object()) {
    // Set last, so it overrides any envFile the caller passed; the wait below depends on this
    // exact name.
    config["envFile"] = "env.json";
    write_sidecar_config(dir / name, config);
    auto child = spawn_sidecar(dir / name);
    // A non-fatal check, because ASSERT macros return without a value and cannot be used in a
    // function that returns a Child.
    EXPECT_TRUE(workbench_test::wait_for_file(dir / name / "env.json"));
    return child;
  }

  void insert(const std::string &id, std::shared_ptr<WorkbenchProcessHandle> handle) {
    // The guard lives to the end of the function, so the lock is free again before an operation
    // under test takes it.
    auto map = state.sidecars.lock();
    (*map)[id] = std::move(handle);
  }

  std::size_t size() {
    auto map = state.sidecars.lock();
    return map->size();
  }

  // A v2 run record naming a process of ours.
  void record(const std::string &id, pid_t pid) {
    WorkbenchRunRecord run;
    run.record_version = "v2";
    run.workbench_id = id;
    run.workbench_code = id;
    run.version = "1.0.0";
    run.pid = static_cast<std::uint32_t>(pid);
    run.host = "127.0.0.1";
    run.port = 4000;
    run.base_url = "http://127.0.0.1:4000";
    run.package_dir = (dir / "pkg").string();
    run.entrypoint = "bin/sidecar";
    // Captured from the live process, so call this after start and before the process is stopped.
    // The stop operations compare it with what the pid runs later.
    run.process_identity = process_identity::capture(pid).value();
    run.started_at = run.updated_at = "2026-12-31T10:00:00Z";
    // A failure here leaves only this helper; the calling test still carries on.
    ASSERT_TRUE(write_run_record(root(), run).ok());
  }

  // A run record path that cannot be removed: a non-empty directory.
  void unremovable_record(const std::string &id) {
    fs::create_directories(run_record_path(root(), id) / "keep");
  }

  fs::path root() const { return dir / "home"; }

  // Declared before the state, so it is destroyed after it: the map lets go of its handles while
  // the directory still exists.
  testlib::TempDir dir;
  WorkbenchSidecarState state;
};

// Having nothing to stop counts as success, so a stop may be repeated.
TEST_F(RunSupervisionTest, StopWithoutHandleOrRecordSucceeds) {
  EXPECT_TRUE(stop_managed_workbench(state, root(), "wb-1", "by user request").ok());
}

TEST_F(RunSupervisionTest, StopRemovesHandleStopsChildAndDeletesRecord) {
  // The test keeps its own reference, so it can still question the handle after the map has
  // dropped it.
  auto handle = handle_of(start("a"));
  record("wb-1", static_cast<pid_t>(handle->pid()));
  insert("wb-1", handle);
  ASSERT_TRUE(stop_managed_workbench(state, root(), "wb-1", "by user request").ok());
  EXPECT_EQ(size(), 0u);
  EXPECT_FALSE(handle->is_running().value());
  EXPECT_FALSE(fs::exists(run_record_path(root(), "wb-1")));
}

TEST_F(RunSupervisionTest, InspectingACrashedSidecarReportsItOnceThenForgetsIt) {
  // The sidecar ends by itself, but only after writing the file that start waits for.
  auto handle = handle_of(start("a", {{"exitAfterMs", 0}}));
  insert("wb-1", handle);
  // Until it has exited, left unreaped for the inspection to find.
  siginfo_t exited{};
  // WNOWAIT leaves the exit status to be collected again. A plain wait would reap the child here,
  // and the handle could no longer learn how it ended.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(handle->pid()), &exited, WEXITED | WNOWAIT), 0);
  // Two layers: the outer value() unwraps success or error, the inner optional says whether a
  // process is known under this id.
  auto first = inspect_managed_process(state, "wb-1").value();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->running);
  EXPECT_EQ(first->pid, handle->pid());
  // The first inspection dropped the entry, so this one finds no process, which is an empty answer
  // and not an error.
  EXPECT_FALSE(inspect_managed_process(state, "wb-1").value().has_value());
}

TEST_F(RunSupervisionTest, EnsureKeepsAMatchingSidecarAndReplacesAChangedToken) {
  auto handle = handle_of(start("a"));  // account "acct-1", digest "digest", version 1.0.0
  insert("wb-1", handle);
  record("wb-1", static_cast<pid_t>(handle->pid()));

  // Version, account and digest all agree with the running sidecar, so it is left alone and
  // described in the answer.
  auto kept = ensure_managed_matches(state, root(), "wb-1", "1.0.0", "acct-1", "digest").value();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->pid, handle->pid());
  EXPECT_EQ(size(), 1u);

  testlib::LogCapture logs;
  // Only the digest differs from the call above, so it alone causes the stop. The empty answer
  // means no sidecar is left running under this id; the call does not start a new one.
  auto replaced = ensure_managed_matches(state, root(), "wb-1", "1.0.0", "acct-1", "other-digest").value();
  EXPECT_FALSE(replaced.has_value());
  EXPECT_EQ(size(), 0u);
  EXPECT_FALSE(handle->is_running().value());
  EXPECT_FALSE(fs::exists(run_record_path(root(), "wb-1")));
  EXPECT_TRUE(logs.contains(log::Level::Info,
                            "stopping Workbench Sidecar workbench_id=wb-1 pid=" + std::to_string(handle->pid()) +
                                " before version or auth context change"));
}

TEST_F(RunSupervisionTest, PoisonedStateFailsEveryOperation) {
  // The guard is destroyed while the exception unwinds the try block, before the handler runs.
  // Leaving it that way is what poisons the lock.
  try {
    auto map = state.sidecars.lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error &) {
  }
  const std::string poisoned = "workbench sidecar state lock is poisoned";
  // With an intact lock this call would succeed, as there is neither handle nor record, so the
  // error can come only from the poisoned lock.
  EXPECT_EQ(stop_managed_workbench(state, root(), "wb-1", "x").error(), poisoned);
  EXPECT_EQ(inspect_managed_process(state, "wb-1").error(), poisoned);
  EXPECT_EQ(ensure_managed_matches(state, root(), "wb-1", "1", "a", "d").error(), poisoned);
  EXPECT_EQ(stop_all_workbench_sidecars(state, root()).error(), poisoned);
}

TEST_F(RunSupervisionTest, StopAllWithoutRootStopsManagedChildrenOnly) {
  auto handle = handle_of(start("a"));
  insert("wb-1", handle);
  // Never inserted into the map: only its record leads to it, as with a sidecar left over from a
  // previous run.
  auto earlier = start("b");
  record("wb-2", earlier.pid());
  ASSERT_TRUE(stop_all_workbench_sidecars(state, std::nullopt).ok());
  EXPECT_FALSE(handle->is_running().value());
  EXPECT_FALSE(earlier.try_wait().value().has_value()) << "a recorded process needs the root";
  EXPECT_TRUE(fs::exists(run_record_path(root(), "wb-2")));
  // The operation left this process alone, so the test has to end and reap it itself.
  ASSERT_TRUE(earlier.signal(SIGTERM).ok());
  EXPECT_TRUE(earlier.wait_for(3s).value().has_value());
}

TEST_F(RunSupervisionTest, StopAllStopsProcessesRecordedByAnEarlierRun) {
  auto earlier = start("b");
  record("wb-2", earlier.pid());
  ASSERT_TRUE(stop_all_workbench_sidecars(state, root()).ok());
  // The process is a child of this test, so its exit is confirmed by reaping it here; an empty
  // optional would mean it was still running after three seconds.
  EXPECT_TRUE(earlier.wait_for(3s).value().has_value());
  EXPECT_FALSE(fs::exists(run_record_path(root(), "wb-2")));
}

TEST_F(RunSupervisionTest, StopAllGoesOnPastFailuresAndJoinsThem) {
  auto managed = handle_of(start("a"));
  insert("wb-1", managed);
  // Three cases at once: wb-1 has a live handle but a record that cannot be removed, wb-3 has only
  // such a record, and wb-2 is an ordinary recorded process that must still be stopped.
  unremovable_record("wb-1");
  unremovable_record("wb-3");
  auto earlier = start("b");
  record("wb-2", earlier.pid());

  auto stopped = stop_all_workbench_sidecars(state, root());
  ASSERT_FALSE(stopped.ok());
  EXPECT_THAT(stopped.error(), ::testing::HasSubstr("failed to remove " + run_record_path(root(), "wb-1").string()));
  // The separator shows that a second failure was appended to the first instead of replacing it.
  EXPECT_THAT(stopped.error(), ::testing::HasSubstr("; failed to remove "));
  EXPECT_THAT(stopped.error(), ::testing::HasSubstr(run_record_path(root(), "wb-3").string()));
  // The handle is gone although removing its record failed.
  EXPECT_EQ(size(), 0u);
  EXPECT_FALSE(managed->is_running().value());
  EXPECT_TRUE(earlier.wait_for(3s).value().has_value()) << "a later record is still stopped";
}

TEST_F(RunSupervisionTest, RecordedStopRefusesAPidThatRunsSomethingElse) {
  auto other = start("b");
  record("wb-2", other.pid());
  auto run = read_run_record(root(), "wb-2").value().value();
  // Everything else still describes the live process, so this one field stands for a pid that was
  // reused by another program.
  run.process_identity->start_marker = "1.000000";
  ASSERT_TRUE(write_run_record(root(), run).ok());

  testlib::LogCapture logs;
  ASSERT_TRUE(stop_recorded_workbench(root(), "wb-2", "by user request").ok());
  EXPECT_FALSE(other.try_wait().value().has_value()) << "nothing may be signalled";
  // The record is dropped even though nothing was stopped, since it no longer describes the
  // process behind the pid.
  EXPECT_FALSE(fs::exists(run_record_path(root(), "wb-2")));
  EXPECT_TRUE(logs.contains(log::Level::Warn,
                            "refusing to stop Workbench Sidecar workbench_id=wb-2 pid=" + std::to_string(other.pid()) +
                                ": persisted process identity no longer matches"));
  ASSERT_TRUE(other.signal(SIGTERM).ok());
  EXPECT_TRUE(other.wait_for(3s).value().has_value());
}

TEST_F(RunSupervisionTest, LegacyAndVanishedRecordsAreClearedWithoutSignals) {
  auto other = start("b");
  record("wb-2", other.pid());
  auto legacy = read_run_record(root(), "wb-2").value().value();
  // Without an identity, only the entrypoint path is left to compare with the process.
  legacy.record_version = "v1";
  legacy.process_identity.reset();  // its entrypoint (pkg/bin/sidecar) is not what the pid runs
  ASSERT_TRUE(write_run_record(root(), legacy).ok());
  testlib::LogCapture logs;
  ASSERT_TRUE(stop_recorded_workbench(root(), "wb-2", "from manager stop").ok());
  EXPECT_FALSE(other.try_wait().value().has_value());
  EXPECT_FALSE(fs::exists(run_record_path(root(), "wb-2")));
  EXPECT_TRUE(logs.contains(log::Level::Warn,
                            "refusing to stop Workbench Sidecar workbench_id=wb-2 pid=" + std::to_string(other.pid()) +
                                ": persisted process identity no longer matches"));

  ASSERT_TRUE(other.signal(SIGTERM).ok());
  // Reaping matters here: until then the pid would still exist as a zombie, and the next record is
  // meant to name a process that is gone.
  ASSERT_TRUE(other.wait_for(3s).value().has_value());
  legacy.record_version = "v2";
  legacy.process_identity = process_identity::ProcessIdentity{"1.000000", "/gone", "/gone"};
  ASSERT_TRUE(write_run_record(root(), legacy).ok());
  EXPECT_TRUE(stop_recorded_workbench(root(), "wb-2", "from manager stop").ok());
  EXPECT_FALSE(fs::exists(run_record_path(root(), "wb-2")));
}

TEST_F(RunSupervisionTest, RecordedWalkSkipsNamesThatAreNotRecords) {
  fs::create_directories(root() / "workbenches" / "run");
  testlib::write_file(root() / "workbenches" / "run" / "notes.txt", "x");
  testlib::write_file(root() / "workbenches" / "run" / "bad name.json", "{");
  testlib::write_file(root() / "workbenches" / "run" / "wb-9.json", "{");
  // Each file fails differently: notes.txt has the wrong extension, "bad name.json" has a space in
  // what would be the id, and wb-9.json has a proper name but broken JSON. Only the last counts as
  // a record, so only it is removed.
  ASSERT_TRUE(stop_all_recorded_workbenches(root(), "from manager stop").ok());
  EXPECT_TRUE(fs::exists(root() / "workbenches" / "run" / "notes.txt"));
  EXPECT_TRUE(fs::exists(root() / "workbenches" / "run" / "bad name.json"));
  EXPECT_FALSE(fs::exists(root() / "workbenches" / "run" / "wb-9.json")) << "an invalid record is cleared";
}

}  // namespace
}  // namespace ostrel::workbench_sidecar_installer
