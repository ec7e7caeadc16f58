// The sidecar commands through the harness: their answers and refusals, a
// sidecar's memory address from the fake local server, and the exit stop-all.

#include <signal.h>

#include <cerrno>
#include <gtest/gtest.h>

#include "app/app_harness.hpp"
#include "run_fixture.hpp"
#include "workbench/registry.hpp"
#include "workbench/manifest.hpp"
#include "workbench/run_record.hpp"

namespace ostrel::testlib {
namespace {

namespace wb = workbench_sidecar_installer;

// Member order matters: the homes, the scratch directory and the two environment variables are set
// up before `client`, so the harness starts with them in place. Destruction runs the other way,
// and the client goes first.
class RunCommandsHarness : public testing::Test {
 protected:
  TempHomes homes;
  TempDir scratch;
  ScopedEnv scenario{"FAKE_VELTAN_SCENARIO", (scratch.path() / "scenario.json").string()};
  ScopedEnv call_log{"FAKE_VELTAN_CALL_LOG", (scratch.path() / "calls.jsonl").string()};
  HarnessClient client{{}};

  std::filesystem::path runtime_home() const { return homes.home() / ".ostrel-server"; }
  std::filesystem::path package_dir() const {
    return wb::installed_package_dir(runtime_home(), "wb-1", "1.0.0");
  }

  // wb-1 1.0.0 installed on disk around the fake sidecar.
  void install_package(nlohmann::json config, std::uint64_t startup_timeout_seconds = 10) {
    workbench_test::install_fake_sidecar(package_dir() / "bin" / "sidecar");
    // Set last, over whatever the caller passed, because the tests read these two files by fixed
    // names in the package directory.
    config["envFile"] = "env.json";
    config["pidFile"] = "sidecar.pid";
    workbench_test::write_sidecar_config(package_dir(), config);
    wb::WorkbenchPackageManifest m{1,  "bin/sidecar", "WB_HOST", "WB_PORT", "/health", "/version",
                                   startup_timeout_seconds, std::nullopt, {}};
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(wb::write_manifest_file(package_dir(), m).ok());
  }

  // Builds the whole message, so a test can pass it to call() and wait for the answer, or to
  // send() and go on at once.
  Json ensure_request() const {
    return {{"op", "invoke"},
            {"command", "ensure_workbench_sidecar"},
            {"window", "main"},
            {"origin", "local"},
            {"args",
             {{"input", {{"workbenchId", "wb-1"}, {"workbenchCode", "wb-1"}, {"version", "1.0.0"},
                         {"platform", "linux"}, {"arch", "x64"}}},
              {"authContext", {{"accountId", "acct-1"}, {"userToken", "token"}}}}}};
  }

  // stoi throws on empty text, so call this only once the sidecar has written its pid file.
  pid_t sidecar_pid() const { return std::stoi(read_file(package_dir() / "sidecar.pid")); }

  // After the harness has gone: the sidecar's process group is empty and its
  // run record is gone. Kills a sidecar the host left behind.
  void expect_nothing_left(pid_t pid) {
    // A negative pid addresses the process group, and signal 0 only probes it; ESRCH means the
    // group has no process. errno is cleared first, as a successful call would leave an old value
    // standing.
    errno = 0;
    EXPECT_EQ(::kill(-pid, 0), -1) << "the sidecar's process group outlived the host";
    EXPECT_EQ(errno, ESRCH);
    // Comes after the checks, so that it cannot hide a survivor from them.
    workbench_test::kill_if_alive(static_cast<std::uint32_t>(pid));
    EXPECT_FALSE(wb::read_run_record(runtime_home(), "wb-1").value().has_value());
  }
};

TEST_F(RunCommandsHarness, ListingWithNothingInstalledIsEmpty) {
  Invoked answer = client.invoke("list_workbench_sidecar_status");
  ASSERT_TRUE(answer.json.has_value()) << answer.error.value_or("");
  EXPECT_EQ(*answer.json, R"({"items":[],"total":0})");
}

TEST_F(RunCommandsHarness, StoppingAnUnknownWorkbenchIsRefused) {
  Invoked answer = client.invoke("stop_workbench_sidecar", {{"input", {{"workbenchId", "wb-9"}}}});
  EXPECT_EQ(answer.error_value(), "Workbench wb-9 is not installed");
  // Stopping everything succeeds even when nothing runs, unlike stopping one unknown id.
  Invoked stopped_all = client.invoke("stop_all_workbench_sidecars");
  ASSERT_TRUE(stopped_all.json.has_value()) << stopped_all.error.value_or("");
  EXPECT_EQ(*stopped_all.json, "null");
}

TEST_F(RunCommandsHarness, EnsureOfAMissingPackageFailsWithItsPath) {
  Invoked answer = client.to_invoked(client.call(ensure_request()));
  EXPECT_EQ(answer.error_value(), "Workbench package is not installed at " + package_dir().string());
}

TEST_F(RunCommandsHarness, EnsuredSidecarGetsTheMemoryAddressAndStopsAtExit) {
  install_package(nlohmann::json::object());
  Invoked answer = client.to_invoked(client.call(ensure_request()));
  ASSERT_TRUE(answer.json.has_value()) << answer.error.value_or("");
  auto env = nlohmann::json::parse(read_file(package_dir() / "env.json"));
  EXPECT_EQ(env["MEMORY_API_BASE_URL"], "https://memory.veltan.example");
  EXPECT_EQ(env["MEMORY_IMPORT_GATEWAY_BASE_URL"], "https://memory.veltan.example");
  const pid_t pid = sidecar_pid();
  // The record must exist now, or its absence after the shutdown would prove nothing.
  EXPECT_TRUE(wb::read_run_record(runtime_home(), "wb-1").value().has_value());
  client.shutdown();
  expect_nothing_left(pid);
}

// The user quits while an ensure waits for a sidecar that answers late.
TEST_F(RunCommandsHarness, QuitDuringAHealthWaitLeavesNoSidecar) {
  // The sidecar listens only after 6 seconds, while the start may take 60, so the ensure is still
  // waiting when the quit comes.
  install_package({{"listenDelayMs", 6000}}, 60);
  client.send(ensure_request());
  // The pid file shows that the process exists although it does not answer yet. Quitting earlier
  // could miss the case of a half-started sidecar.
  ASSERT_TRUE(workbench_test::wait_for_file(package_dir() / "sidecar.pid", std::chrono::seconds(20)));
  const pid_t pid = sidecar_pid();
  client.shutdown(std::chrono::seconds(30));
  expect_nothing_left(pid);
}

}  // namespace
}  // namespace ostrel::testlib
