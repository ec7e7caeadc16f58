// The sidecar commands through the harness: their answers and refusals, a
// sidecar's memory address from the fake local server, and the exit stop-all.

#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <gtest/gtest.h>

#include "app/app_harness.hpp"
#include "platform/proc_stat.hpp"
#include "sidecar_fixture.hpp"
#include "support/crypto.hpp"
#include "support/hex.hpp"
#include "workbench/packages/registry.hpp"
#include "workbench/packages/manifest.hpp"
#include "workbench/packages/run_record.hpp"

namespace ostrel::testlib {
namespace {

namespace wb = workbench_sidecar_installer;
namespace fs = std::filesystem;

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

  // wb-1 1.0.0 installed on disk around the fake sidecar; with `script`, its
  // entrypoint is a "#!" script that execs the fake.
  void install_package(nlohmann::json config, std::uint64_t startup_timeout_seconds = 10, bool script = false) {
    workbench_test::install_fake_sidecar(package_dir() / "bin" / (script ? "sidecar-bin" : "sidecar"));
    if (script) {
      write_file(package_dir() / "bin" / "sidecar", "#!/bin/sh\nexec \"${0%/*}/sidecar-bin\"\n");
      ::chmod((package_dir() / "bin" / "sidecar").c_str(), 0755);
    }
    config["envFile"] = "env.json";
    config["pidFile"] = "sidecar.pid";
    workbench_test::write_sidecar_config(package_dir(), config);
    wb::WorkbenchPackageManifest m{1,  "bin/sidecar", "WB_HOST", "WB_PORT", "/health", "/version",
                                   startup_timeout_seconds, std::nullopt, {}};
    ASSERT_TRUE(wb::write_manifest_file(package_dir(), m).ok());
  }

  Json ensure_request(const std::string &token = "token") const {
    return {{"op", "invoke"},
            {"command", "ensure_workbench_sidecar"},
            {"window", "main"},
            {"origin", "local"},
            {"args",
             {{"input", {{"workbenchId", "wb-1"}, {"workbenchCode", "wb-1"}, {"version", "1.0.0"},
                         {"platform", "linux"}, {"arch", "x64"}}},
              {"authContext", {{"accountId", "acct-1"}, {"userToken", token}}}}}};
  }

  pid_t sidecar_pid() const { return std::stoi(read_file(package_dir() / "sidecar.pid")); }

  // After the harness has gone: the sidecar's process group is empty and its
  // run record is gone. Kills a sidecar the host left behind.
  void expect_nothing_left(pid_t pid) {
    // Zombies count as gone: what init adopted it may never reap.
    std::vector<pid_t> members;
    for (pid_t other : platform::list_pids())
      if (auto stat = platform::read_proc_stat(other); stat && stat->pgrp == pid && stat->state != 'Z')
        members.push_back(other);
    EXPECT_EQ(members, std::vector<pid_t>{}) << "the sidecar's process group outlived the host";
    workbench_test::kill_if_alive(static_cast<std::uint32_t>(pid));
    EXPECT_FALSE(wb::read_run_record(runtime_home(), "wb-1").value().has_value());
  }
};

// Polls until the process has ended (a zombie included); kills it at the
// deadline (a process of this test's sidecar) and says so.
bool ends(pid_t pid) {
  auto gone = [&] {
    auto stat = platform::read_proc_stat(pid);
    return !stat || stat->state == 'Z';
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!gone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (gone()) return true;
  ::kill(pid, SIGKILL);
  return false;
}

// A sidecar that left a worker in its process group and one that
// double-forked out of it, crashed or running: both workers go with the
// user's stop and with the host's quit.
class RunLeftWorkersHarness : public RunCommandsHarness, public testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(RunLeftWorkersHarness, WorkersGoWithTheSidecar) {
  const auto [crashed, by_quit] = GetParam();
  install_package({{"workers", {"group", "detached"}}, {"crashPath", "/crash"}});
  Invoked ensured = client.to_invoked(client.call(ensure_request()));
  ASSERT_TRUE(ensured.json.has_value()) << ensured.error.value_or("");
  const pid_t sidecar = sidecar_pid();
  std::vector<pid_t> workers;
  for (const char *kind : {"group", "detached"}) {
    const auto file = package_dir() / (std::string("worker-") + kind + ".pid");
    ASSERT_TRUE(workbench_test::wait_for_file(file, std::chrono::seconds(20)));
    workers.push_back(std::stoi(read_file(file)));
  }
  if (crashed) {
    httplib::Client(ensured.value()["baseUrl"].get<std::string>()).Get("/crash");
    ASSERT_TRUE(ends(sidecar)) << "the sidecar did not crash";
  }
  if (by_quit) {
    client.shutdown();
  } else {
    Invoked stopped = client.invoke("stop_workbench_sidecar", {{"input", {{"workbenchId", "wb-1"}}}});
    ASSERT_TRUE(stopped.json.has_value()) << stopped.error.value_or("");
  }
  for (pid_t worker : workers) EXPECT_TRUE(ends(worker)) << "worker pid=" << worker << " outlived its sidecar";
  if (by_quit) expect_nothing_left(sidecar);
}

INSTANTIATE_TEST_SUITE_P(CrashedOrRunningStoppedOrQuit, RunLeftWorkersHarness,
                         testing::Combine(testing::Bool(), testing::Bool()));

// A host killed while its new sidecar waits to become healthy leaves a run
// record; the next host stops that process with it before starting its own:
// one copy runs, and none once that host quits. The entrypoint is a "#!"
// script, which the process table shows as its interpreter.
TEST_F(RunCommandsHarness, AHostKilledDuringAStartLeavesARecordTheNextHostUses) {
  install_package({{"listenDelayMs", 600000}, {"pidFile", "sidecar.pid"}}, 120, true);
  const std::string token = "killed-start-" + support::encode_hex(support::random_bytes(8).value());
  workbench_test::KillTokenHolders cleanup{token};
  const auto ensure = client.send(ensure_request(token));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto recorded = [&] {
    auto record = wb::read_run_record(runtime_home(), "wb-1");
    return record && record->has_value();
  };
  while (!(recorded() && fs::exists(package_dir() / "sidecar.pid")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!recorded()) {
    const auto answer = client.to_invoked(client.wait(ensure, std::chrono::seconds(1)));
    FAIL() << "no run record while the sidecar waits to become healthy; the start answered "
           << answer.error.value_or(answer.json.value_or("nothing"));
  }
  const pid_t orphan = sidecar_pid();
  ASSERT_EQ(::kill(client.pid(), SIGKILL), 0);
  ASSERT_EQ(client.wait_exit(std::chrono::seconds(60)), 128 + SIGKILL);
  ASSERT_EQ(workbench_test::processes_with_token(token), std::vector<pid_t>{orphan});

  workbench_test::write_sidecar_config(package_dir(), {{"envFile", "env.json"}, {"pidFile", "sidecar.pid"}});
  {
    HarnessClient next{{}};
    Invoked ensured = next.to_invoked(next.call(ensure_request(token)));
    ASSERT_TRUE(ensured.json.has_value()) << ensured.error.value_or("");
    EXPECT_TRUE(ends(orphan)) << "the killed host's sidecar runs on";
    EXPECT_EQ(workbench_test::processes_with_token(token).size(), 1u) << "one copy runs";
    next.shutdown();
  }
  EXPECT_EQ(workbench_test::processes_with_token(token), std::vector<pid_t>{});
}

TEST_F(RunCommandsHarness, ListingWithNothingInstalledIsEmpty) {
  Invoked answer = client.invoke("list_workbench_sidecar_status");
  ASSERT_TRUE(answer.json.has_value()) << answer.error.value_or("");
  EXPECT_EQ(*answer.json, R"({"items":[],"total":0})");
}

TEST_F(RunCommandsHarness, StoppingAnUnknownWorkbenchIsRefused) {
  Invoked answer = client.invoke("stop_workbench_sidecar", {{"input", {{"workbenchId", "wb-9"}}}});
  EXPECT_EQ(answer.error_value(), "Workbench wb-9 is not installed");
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
  EXPECT_TRUE(wb::read_run_record(runtime_home(), "wb-1").value().has_value());
  client.shutdown();
  expect_nothing_left(pid);
}

// The user quits while an ensure waits for a sidecar that answers late.
TEST_F(RunCommandsHarness, QuitDuringAHealthWaitLeavesNoSidecar) {
  install_package({{"listenDelayMs", 6000}}, 60);
  client.send(ensure_request());
  ASSERT_TRUE(workbench_test::wait_for_file(package_dir() / "sidecar.pid", std::chrono::seconds(20)));
  const pid_t pid = sidecar_pid();
  client.shutdown(std::chrono::seconds(30));
  expect_nothing_left(pid);
}

}  // namespace
}  // namespace ostrel::testlib
