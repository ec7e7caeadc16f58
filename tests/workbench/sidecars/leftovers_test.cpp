// What a sidecar leaves running: workers in its process group and workers
// that double-forked out of its group and tree are stopped with it, when it
// runs, when it has crashed, and when only its run record is left.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "platform/proc_stat.hpp"
#include "sidecar_fixture.hpp"
#include "workbench/packages/persist.hpp"
#include "workbench/sidecars/sidecar_leftovers.hpp"
#include "workbench/sidecars/sidecar_recorded_stop.hpp"
#include "workbench/sidecars/sidecar_stop.hpp"
#include "workbench/sidecars/sidecar_supervision.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::uint32_t read_pid(const fs::path &path) {
  EXPECT_TRUE(workbench_test::wait_for_file(path, 20s)) << path;
  std::ifstream in(path);
  std::uint32_t pid = 0;
  in >> pid;
  return pid;
}

// Ended (a zombie waiting for whoever adopted it has ended too).
bool gone(std::uint32_t pid) {
  auto stat = platform::read_proc_stat(static_cast<pid_t>(pid));
  return !stat || stat->state == 'Z' || stat->state == 'X';
}

// Polls until the process is gone; false at the deadline (then kills it).
bool ends(std::uint32_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!gone(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  if (gone(pid)) return true;
  ::kill(static_cast<pid_t>(pid), SIGKILL);  // a worker of this test's sidecar
  return false;
}

class RunLeftoversTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir / "home"; }
  // A fresh folder for each sidecar, so no pid file of an earlier one is read.
  fs::path package() const { return dir / ("pkg-" + std::to_string(started)); }

  // The fake sidecar, tagged as the host tags a sidecar, with the workers
  // asked for; their pids once they are there.
  std::shared_ptr<WorkbenchProcessHandle> start(const std::vector<std::string> &workers) {
    ++started;
    workbench_test::write_sidecar_config(package(), {{"workers", workers}, {"envFile", "env.json"}});
    auto env = platform::Environment::inherited();
    env.set("VELTAN_HOME", root().string());
    env.set("VELTAN_SIDECAR_PORT", std::to_string(kPort));
    env.remove("VELTAN_SIDECAR_HOST");
    auto child = workbench_test::spawn_sidecar(package(), workbench_test::fake_sidecar_program(), env);
    EXPECT_TRUE(workbench_test::wait_for_file(package() / "env.json", 20s));
    for (const auto &kind : workers) pids.push_back(read_pid(package() / ("worker-" + kind + ".pid")));
    return std::make_shared<WorkbenchProcessHandle>(std::move(child), "acct-1", "http://127.0.0.1:" + std::to_string(kPort),
                                                    "digest", "1.0.0", SidecarTag{root(), kPort});
  }

  void crash(WorkbenchProcessHandle &handle) {
    ASSERT_EQ(::kill(static_cast<pid_t>(handle.pid()), SIGKILL), 0);
    ASSERT_TRUE(handle.wait_exit_for(20s).value());
  }

  void expect_workers_gone() {
    for (auto pid : pids) EXPECT_TRUE(ends(pid)) << "worker pid=" << pid << " outlived its sidecar";
  }

  static constexpr std::uint16_t kPort = 4711;
  int started = 0;
  testlib::TempDir dir;
  WorkbenchSidecarState state;
  std::vector<std::uint32_t> pids;
};

TEST_F(RunLeftoversTest, AStopEndsTheWorkersOfARunningOrCrashedSidecar) {
  struct Case {
    std::vector<std::string> workers;
    bool crashed;
  } cases[] = {
      {{"group"}, false}, {{"detached"}, false}, {{"group"}, true}, {{"detached"}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.workers[0] + (c.crashed ? ", crashed" : ", running"));
    pids.clear();
    auto handle = start(c.workers);
    if (c.crashed) crash(*handle);
    {
      auto map = state.sidecars.lock();
      (*map)["wb-1"] = handle;
    }
    ASSERT_TRUE(stop_managed_workbench(state, root(), "wb-1", "by user request").ok());
    expect_workers_gone();
  }
}

TEST_F(RunLeftoversTest, TheExitStopAllEndsWhatCrashedSidecarsLeft) {
  auto handle = start({"group", "detached"});
  crash(*handle);
  {
    auto map = state.sidecars.lock();
    (*map)["wb-1"] = handle;
  }
  ASSERT_TRUE(stop_all_workbench_sidecars_on_exit(state, root()).ok());
  expect_workers_gone();
}

// The host that started the sidecar was killed, and the sidecar crashed
// later: its run record still names its port, which its workers carry.
TEST_F(RunLeftoversTest, ARunRecordWhosePidIsGoneStillEndsItsWorkers) {
  auto handle = start({"group", "detached"});
  ASSERT_TRUE(record_sidecar_run(root(), {"wb-1", "wb-1", "1.0.0", package(), "bin/sidecar",
                                          "http://127.0.0.1:" + std::to_string(kPort), handle->pid()})
                  .ok());
  crash(*handle);
  ASSERT_TRUE(stop_recorded_workbench(root(), "wb-1", "before restart").ok());
  expect_workers_gone();
  EXPECT_FALSE(fs::exists(run_record_path(root(), "wb-1")));
}

// Nothing of another runtime home, or of another port, is taken for a
// sidecar's leftover.
TEST_F(RunLeftoversTest, LeftoversAreOnlyThoseWithTheSidecarsHomeAndPort) {
  auto handle = start({"detached"});
  auto found = [&](const SidecarTag &tag) {
    std::vector<std::uint32_t> found;
    auto leftovers = sidecar_leftovers(tag);
    EXPECT_TRUE(leftovers.ok());
    if (leftovers)
      for (const auto &d : *leftovers) found.push_back(d.pid);
    return found;
  };
  auto theirs = found({root(), kPort});
  EXPECT_NE(std::find(theirs.begin(), theirs.end(), handle->pid()), theirs.end());
  EXPECT_NE(std::find(theirs.begin(), theirs.end(), pids[0]), theirs.end());
  EXPECT_EQ(found({root(), kPort + 1}), std::vector<std::uint32_t>{});
  EXPECT_EQ(found({dir / "other-home", kPort}), std::vector<std::uint32_t>{});
  EXPECT_EQ(sidecar_ports_running_from(root(), package()).value(), std::vector<std::uint16_t>{kPort});
  EXPECT_EQ(sidecar_ports_running_from(root(), dir / "elsewhere").value(), std::vector<std::uint16_t>{});
  ASSERT_TRUE(stop_workbench_process(*handle, "by user request").ok());
  expect_workers_gone();
}

TEST(RunLeftoversEnvironment, ThePortOfTheHomeAskedFor) {
  using std::string_literals::operator""s;
  const fs::path home = "/home/u/.ostrel-server";
  struct Case {
    std::string environment;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"A=1\0VELTAN_HOME=/home/u/.ostrel-server\0VELTAN_SIDECAR_PORT=8080\0"s, 8080},
      {"VELTAN_SIDECAR_PORT=8080\0VELTAN_HOME=/home/u/./.ostrel-server/\0"s, 8080},
      {"VELTAN_HOME=/home/u/.ostrel-server\0"s, std::nullopt},
      {"VELTAN_HOME=/home/v/.ostrel-server\0VELTAN_SIDECAR_PORT=8080\0"s, std::nullopt},
      {"VELTAN_HOME=/home/u/.ostrel-server\0VELTAN_SIDECAR_PORT=0\0"s, std::nullopt},
      {"VELTAN_HOME=/home/u/.ostrel-server\0VELTAN_SIDECAR_PORT=80a\0"s, std::nullopt},
      {"VELTAN_HOME=/home/u/.ostrel-server\0VELTAN_SIDECAR_PORT=70000\0"s, std::nullopt},
      {"XVELTAN_HOME=/home/u/.ostrel-server\0VELTAN_SIDECAR_PORT=8080\0"s, std::nullopt},
  };
  for (const auto &c : cases) EXPECT_EQ(sidecar_port_in(c.environment, home), c.port) << c.environment;
}

}  // namespace
}  // namespace ostrel::workbench_sidecar_installer
