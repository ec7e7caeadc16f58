// Stopping sidecar processes: the escalation from TERM to KILL, descendants,
// identity checks before signals, and the process listing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "testlib/log_capture.hpp"
#include "sidecar_fixture.hpp"
#include "workbench/sidecars/sidecar_process_tree.hpp"
#include "workbench/sidecars/sidecar_stop.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using workbench_test::handle_of;
using workbench_test::spawn_sidecar;
using workbench_test::write_sidecar_config;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The moment the sidecar ended, seen through a pidfd of the test's own: a stop
// is timed from the exit it has to notice, not from the process scans before
// its signals, which are slow on a busy machine.
class ExitWatch {
 public:
  explicit ExitWatch(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {
    EXPECT_GE(fd_, 0) << "pidfd_open: " << std::strerror(errno);
    thread_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      if (fd_ >= 0 && ::poll(&p, 1, 60'000) == 1) exited_ = Clock::now();
    });
  }
  ExitWatch(const ExitWatch &) = delete;
  ExitWatch &operator=(const ExitWatch &) = delete;
  ~ExitWatch() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  // How long ago the process ended; none when it did not.
  std::optional<double> seconds_since_exit() {
    const auto now = Clock::now();
    thread_.join();
    if (!exited_) return std::nullopt;
    return std::chrono::duration<double>(now - *exited_).count();
  }

 private:
  int fd_;
  std::optional<Clock::time_point> exited_;
  std::thread thread_;
};

std::uint32_t read_pid(const std::filesystem::path &path) {
  EXPECT_TRUE(workbench_test::wait_for_file(path));
  std::ifstream in(path);
  std::uint32_t pid = 0;
  in >> pid;
  return pid;
}

// The fake sets up its signal handling before it writes its environment file.
void wait_ready(const std::filesystem::path &dir) {
  ASSERT_TRUE(workbench_test::wait_for_file(dir / "env.json"));
}

// A fake sidecar that has set itself up, with the identity it had then.
struct Identified {
  platform::Child child;
  std::uint32_t pid = 0;
  process_identity::ProcessIdentity identity;
};

Identified spawn_identified(const std::filesystem::path &dir) {
  write_sidecar_config(dir, {{"envFile", "env.json"}});
  auto child = spawn_sidecar(dir);
  wait_ready(dir);
  const auto pid = static_cast<std::uint32_t>(child.pid());
  auto identity = process_identity::capture(child.pid()).value().value();
  return {std::move(child), pid, std::move(identity)};
}

// The same identity with a start no process of this boot has had.
process_identity::ProcessIdentity started_long_ago(process_identity::ProcessIdentity identity) {
  identity.start_marker = "1.000000";
  return identity;
}

TEST(RunStopTest, StopsARunningSidecarWithTerm) {
  testlib::TempDir dir;
  write_sidecar_config(dir.path(), {{"envFile", "env.json"}});
  auto handle = handle_of(spawn_sidecar(dir.path()));
  wait_ready(dir.path());
  testlib::LogCapture logs;

  ExitWatch watch(static_cast<pid_t>(handle->pid()));
  ASSERT_TRUE(stop_workbench_process(*handle, "by user request").ok());
  // The wait for TERM ends at the exit; missing it, the stop would sleep on
  // to that wait's deadline, 3 s after the signal.
  const auto after_exit = watch.seconds_since_exit();
  ASSERT_TRUE(after_exit) << "the sidecar did not exit";
  EXPECT_LT(*after_exit, 2.0);
  EXPECT_EQ(handle->is_running().value(), false);
  EXPECT_TRUE(logs.contains(log::Level::Info,
                            "stopped Workbench Sidecar pid=" + std::to_string(handle->pid()) +
                                " by user request"));
}

TEST(RunStopTest, AnExitedChildIsOnlyReaped) {
  testlib::TempDir dir;
  write_sidecar_config(dir.path(), {{"exitAfterMs", 0}});
  auto handle = handle_of(spawn_sidecar(dir.path()));
  ASSERT_TRUE(handle->wait_exit_for(5s).value());
  testlib::LogCapture logs;
  ASSERT_TRUE(stop_workbench_process(*handle, "by user request").ok());
  EXPECT_TRUE(logs.lines().empty());
}

TEST(RunStopTest, ASidecarThatIgnoresTermIsKilledAfterThreeSeconds) {
  testlib::TempDir dir;
  write_sidecar_config(dir.path(), {{"ignoreTerm", true}, {"envFile", "env.json"}});
  auto handle = handle_of(spawn_sidecar(dir.path()));
  wait_ready(dir.path());

  ExitWatch watch(static_cast<pid_t>(handle->pid()));
  const auto start = Clock::now();
  ASSERT_TRUE(stop_workbench_process(*handle, "from manager stop").ok());
  // KILL only once the 3 s for TERM are over.
  EXPECT_GE(seconds_since(start), 2.9);
  // The wait for KILL ends at the exit, not at its own 3 s deadline.
  const auto after_exit = watch.seconds_since_exit();
  ASSERT_TRUE(after_exit) << "the sidecar did not exit";
  EXPECT_LT(*after_exit, 2.0);
  EXPECT_FALSE(handle->is_running().value());
}

TEST(RunStopTest, DescendantsInAnotherGroupAreStoppedToo) {
  testlib::TempDir dir;
  write_sidecar_config(dir.path(), {{"spawnChild", true}, {"envFile", "env.json"}});
  auto handle = handle_of(spawn_sidecar(dir.path()));
  wait_ready(dir.path());
  const auto descendant = read_pid(dir.path() / "child.pid");
  ASSERT_GT(descendant, 0u);
  ASSERT_TRUE(process_alive(descendant));

  ASSERT_TRUE(stop_workbench_process(*handle, "by user request").ok());
  // Reparented to init once the sidecar died, then reaped there.
  const auto deadline = Clock::now() + 3s;
  while (process_alive(descendant) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(process_alive(descendant));
  workbench_test::kill_if_alive(descendant);
}

TEST(RunStopTest, UnmanagedStopSignalsOnlyAMatchingIdentity) {
  testlib::TempDir dir;
  auto [child, pid, identity] = spawn_identified(dir.path());

  testlib::LogCapture logs;
  ASSERT_TRUE(stop_unmanaged_process(pid, "before restart", true, started_long_ago(identity)).ok());
  EXPECT_TRUE(logs.contains(log::Level::Info,
                            "Workbench Sidecar pid=" + std::to_string(pid) +
                                " was already stopped before restart"));
  EXPECT_FALSE(child.try_wait().value().has_value()) << "a stale identity must not be signalled";

  ASSERT_TRUE(stop_unmanaged_process(pid, "before restart", true, identity).ok());
  EXPECT_TRUE(child.wait_for(2s).value().has_value());
}

// A root that ends while a stop captures its tree (its own stop won the race)
// is no error: what it left elsewhere is still collected.
TEST(RunStopTest, ARootThatEndedLeavesOnlyWhatItLeftElsewhere) {
  testlib::TempDir dir;
  auto [child, pid, identity] = spawn_identified(dir.path());
  ASSERT_TRUE(child.signal(SIGKILL).ok());
  ASSERT_TRUE(child.exited_within(30s).value());  // a zombie, not reaped

  const owned_process_tree::Descendant left{4242424, "1.000000"};
  auto collected = owned_process_tree::collect_descendants(pid, identity, {left});
  ASSERT_TRUE(collected.ok()) << collected.error();
  ASSERT_EQ(collected->size(), 1u);
  EXPECT_EQ((*collected)[0].pid, left.pid);

  // A live root that is another process than the recorded one is still refused.
  ASSERT_TRUE(child.try_wait().ok());
  testlib::TempDir other_dir;
  auto running = spawn_identified(other_dir.path());
  EXPECT_EQ(owned_process_tree::collect_descendants(running.pid, started_long_ago(running.identity)).error(),
            "module root pid=" + std::to_string(running.pid) + " no longer matches its recorded identity");
  ASSERT_TRUE(running.child.signal(SIGKILL).ok());
  EXPECT_TRUE(running.child.wait_for(30s).value().has_value());
}

TEST(RunStopTest, UnrecordedCopiesAreStoppedExceptTheRecordedPid) {
  testlib::TempDir dir;
  const auto entrypoint = dir.path() / "pkg" / "bin" / "sidecar";
  workbench_test::install_fake_sidecar(entrypoint);
  write_sidecar_config(dir / "a", {{"envFile", "env.json"}});
  write_sidecar_config(dir / "b", {{"envFile", "env.json"}});
  auto recorded = spawn_sidecar(dir / "a", entrypoint);
  auto stray = spawn_sidecar(dir / "b", entrypoint);
  wait_ready(dir / "a");
  wait_ready(dir / "b");

  auto listed = list_processes(entrypoint).value();
  EXPECT_THAT(listed, ::testing::UnorderedElementsAre(static_cast<std::uint32_t>(recorded.pid()),
                                                      static_cast<std::uint32_t>(stray.pid())));

  ASSERT_TRUE(stop_unrecorded_workbench_processes(entrypoint, "wb-1",
                                                  static_cast<std::uint32_t>(recorded.pid()))
                  .ok());
  EXPECT_TRUE(stray.wait_for(2s).value().has_value());
  EXPECT_FALSE(recorded.try_wait().value().has_value());
  ASSERT_TRUE(recorded.signal(SIGTERM).ok());
  EXPECT_TRUE(recorded.wait_for(2s).value().has_value());
}

TEST(RunStopTest, PsLinesMatchTheEntrypointOnlyAsAWholeWord) {
  const std::string needle = "/opt/wb/bin/side car";
  struct Case {
    std::string line;
    bool kept;
  } cases[] = {
      {"   42 /opt/wb/bin/side car --port 1", true},
      {"42 /opt/wb/bin/side car", true},
      {"+42\t/opt/wb/bin/side car\t-x", true},
      {"42 /opt/wb/bin/side car2", false},
      {"42 /usr/bin/env /opt/wb/bin/side car", false},
      {"x42 /opt/wb/bin/side car", false},
      {"99999999999 /opt/wb/bin/side car", false},
  };
  for (const auto &c : cases) {
    auto pids = processes_running(c.line + "\r\n", needle);
    EXPECT_EQ(pids.size(), c.kept ? 1u : 0u) << c.line;
    if (c.kept && !pids.empty()) {
      EXPECT_EQ(pids[0], 42u);
    }
  }
}

TEST(RunStopTest, DescendantsFollowTheParentLinks) {
  const std::string listing = "  1     0\n 10     1\n 11    10\n 12    11\n 13    10\n 20     1\n";
  EXPECT_THAT(owned_process_tree::descendants_in_listing(listing, 10),
              ::testing::UnorderedElementsAre(11u, 12u, 13u));
  EXPECT_TRUE(owned_process_tree::descendants_in_listing(listing, 12).empty());
}

}  // namespace
}  // namespace ostrel::workbench_sidecar_installer
