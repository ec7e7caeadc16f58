// Status records and their JSON, the status listing and the stop command.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline_fixture.hpp"
#include "shell/task.hpp"
#include "workbench/packages/run_record.hpp"
#include "workbench/sidecars/sidecar_ensure.hpp"
#include "workbench/sidecars/sidecar_processes.hpp"
#include "workbench/sidecars/status_listing.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

using ::testing::ElementsAre;

// Checks the JSON form of status records, then the listing and the stop command that report them.
// The first test converts hand-made records and compares their member names through keys(). The
// RunStatusTest cases put a package on disk, add a registry item, start a sidecar through
// ensure_workbench_sidecar and then ask what is seen of it. Some swap services.state for an empty
// one, so that only the run record on disk links the listing to the process.
std::vector<std::string> keys(const shell::Json &json) {
  std::vector<std::string> out;
  for (auto it = json.begin(); it != json.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(RunStatusRecordsTest, OptionalMembersAreLeftOutNeverNull) {
  auto starting = status_json(starting_sidecar_status("wb-1", "code", "1.0.0"));
  EXPECT_THAT(keys(starting), ElementsAre("workbenchId", "workbenchCode", "version", "state", "packageOk",
                                          "healthOk", "updatedAt"));

  // Filled by position, so a member added in the middle of the struct shifts the values after it.
  // The two nullopt members and the empty braces must bring no key into the JSON below.
  WorkbenchSidecarResult result{"wb-1", "code", "1.0.0", "darwin", "arm64", "http://127.0.0.1:5", "/p",
                                std::nullopt, {}, std::nullopt, 42};
  auto json = sidecar_result_json(result);
  EXPECT_THAT(keys(json), ElementsAre("workbenchId", "workbenchCode", "version", "platform", "arch", "baseUrl",
                                      "packageDir", "pid"));
  auto running = status_json(running_sidecar_status_from_response(result));
  EXPECT_THAT(keys(running), ElementsAre("workbenchId", "workbenchCode", "version", "state", "packageOk",
                                         "healthOk", "pid", "baseUrl", "updatedAt"));
  EXPECT_EQ(running["pid"], 42);

  // Empty lists are kept, unlike empty optionals: they show as [] with a total of 0. Comparing the
  // whole dump pins the key order too.
  auto empty = restart_installed_json({});
  EXPECT_EQ(empty.dump(), R"({"items":[],"failures":[],"total":0})");
  EXPECT_EQ(status_list_json({}).dump(), R"({"items":[],"total":0})");
}

class RunStatusTest : public ::testing::Test, public workbench_test::PipelineFixture {
 protected:
  WorkbenchSidecarAuthContext auth() { return {"acct-1", std::nullopt, "user-token"}; }

  // A registry item for a package on disk.
  void register_package(const std::string &id, const std::string &version) {
    WorkbenchInstallRegistry registry;
    // Adds to the items already there, so calls in a row build up a list in call order; with no
    // registry to read it starts from an empty one. The package is not looked for, which lets a
    // test register one that is missing.
    if (auto existing = read_registry(root()); existing) registry = *existing;
    WorkbenchInstallRecord record;
    record.workbench_id = id;
    record.workbench_code = id;
    record.version = version;
    record.platform = "darwin";
    record.arch = "arm64";
    record.package_dir = package_dir(id, version).string();
    record.manifest_path = (package_dir(id, version) / "package_manifest.json").string();
    record.sync_state = "pending";
    record.installed_at = record.updated_at = "2026-12-31T10:00:00Z";
    registry.items.push_back(record);
    registry.updated_at = record.updated_at;
    ASSERT_TRUE(write_registry(registry_path(root()), registry).ok());
  }
};

TEST_F(RunStatusTest, ListingWithNothingInstalledIsEmpty) {
  auto items = list_workbench_sidecar_status(services);
  ASSERT_TRUE(items.ok()) << items.error();
  EXPECT_TRUE(items->empty());
}

TEST_F(RunStatusTest, ListingReportsRunningStoppedAndBrokenPackages) {
  install_package("wb-1", "1.0.0");
  install_package("wb-2", "2.0.0");
  register_package("wb-1", "1.0.0");
  register_package("wb-2", "2.0.0");
  register_package("wb-3", "3.0.0");  // no package on disk
  // Only wb-1 is started. wb-2 stays installed but idle and wb-3 exists in the registry alone,
  // which gives one item for each of the three states, in the order of registration.
  auto started = shell::run_inline(
      ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth()));
  ASSERT_TRUE(started.ok()) << started.error();
  // Drops what the start sent, so that the check at the end sees the listing alone.
  clear_events();

  auto items = list_workbench_sidecar_status(services).value();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].state, "running");
  EXPECT_EQ(items[0].pid, started->pid);
  EXPECT_TRUE(items[0].health_ok);
  EXPECT_EQ(items[1].state, "stopped");
  EXPECT_TRUE(items[1].package_ok);
  EXPECT_EQ(items[2].state, "error");
  EXPECT_FALSE(items[2].package_ok);
  EXPECT_TRUE(items[2].error.has_value());
  EXPECT_TRUE(events().empty()) << "the listing sends no event";
}

TEST_F(RunStatusTest, ASidecarOfAnEarlierRunIsFoundByItsRunRecord) {
  install_package("wb-1", "1.0.0");
  register_package("wb-1", "1.0.0");
  auto started =
      shell::run_inline(ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth()))
          .value();
  // A new host run: the state is empty, the run record and process remain.
  WorkbenchSidecarState fresh;
  auto previous = services.state;
  // Points to a local, so the old pointer has to be back in place before this test returns: the
  // fixture outlives the local.
  services.state = &fresh;
  auto items = list_workbench_sidecar_status(services).value();
  services.state = previous;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].state, "running");
  // The same pid shows that the running process was found and no second one started.
  EXPECT_EQ(items[0].pid, started.pid);
}

TEST_F(RunStatusTest, ARunRecordNamingAnotherProgramIsRemoved) {
  install_package("wb-1", "1.0.0");
  register_package("wb-1", "1.0.0");
  auto started =
      shell::run_inline(ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth()))
          .value();
  // The outer value() opens the result of the read, the inner one the optional record, which must
  // exist once the sidecar has been started.
  auto run = read_run_record(root(), "wb-1").value().value();
  // Only the start marker changes; the pid is still that of the live sidecar. The record now looks
  // like one whose pid has passed to another process, which a check of the pid alone would miss.
  run.process_identity->start_marker = "1.000000";
  ASSERT_TRUE(write_run_record(root(), run).ok());
  WorkbenchSidecarState fresh;
  auto previous = services.state;
  services.state = &fresh;
  auto items = list_workbench_sidecar_status(services).value();
  services.state = previous;
  // "stopped" is the answer about the recorded sidecar, although a process with that pid is alive.
  EXPECT_EQ(items[0].state, "stopped");
  EXPECT_FALSE(std::filesystem::exists(run_record_path(root(), "wb-1")));
  EXPECT_TRUE(process_alive(started.pid)) << "the listing signals nothing";
}

TEST_F(RunStatusTest, StopAnswersStoppedAndEmitsIt) {
  install_package("wb-1", "1.0.0");
  register_package("wb-1", "1.0.0");
  auto started =
      shell::run_inline(ensure_workbench_sidecar(services, ensure_request("wb-1", "1.0.0"), auth()))
          .value();
  clear_events();
  auto stopped = shell::run_inline(stop_workbench_sidecar(services, {"wb-1"}));
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(stopped->state, "stopped");
  EXPECT_TRUE(stopped->package_ok);
  // Checked without a wait: the process must be gone by the time the stop returns.
  EXPECT_FALSE(process_alive(started.pid));
  EXPECT_THAT(event_states(), ElementsAre("stopped"));

  // Not running any more: still "stopped", still an event.
  EXPECT_TRUE(shell::run_inline(stop_workbench_sidecar(services, {"wb-1"})).ok());
  // The events are not cleared between the two stops, so the list holds one from each.
  EXPECT_THAT(event_states(), ElementsAre("stopped", "stopped"));
}

TEST_F(RunStatusTest, StopOfAnUnknownIdIsRefusedWithoutEvent) {
  auto stopped = shell::run_inline(stop_workbench_sidecar(services, {"wb-9"}));
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "Workbench wb-9 is not installed");
  // "../x" is not installed either, so this error text shows that the characters are checked
  // before the registry lookup.
  EXPECT_EQ(shell::run_inline(stop_workbench_sidecar(services, {"../x"})).error(),
            "workbenchId contains unsupported characters");
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace ostrel::workbench_sidecar_installer
