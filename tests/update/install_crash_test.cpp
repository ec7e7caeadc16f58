// A self-update killed in the middle of its swap, and the start after it:
// the program is a copy of fake-update-swap in a real install tree, stopped
// by SIGKILL at a step of the swap, then started again as a user would, from
// the install tree, or from the previous tree when only that one is left.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "package_zip.hpp"
#include "platform/process.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::desktop_updater {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char *kId = "test.ostrel.swap";
constexpr int kTrials = 50;

fs::path swap_program() { return testlib::build_dir() / "tests" / "fake-update-swap"; }

// The program's standard output up to `until` (or to its end), within a generous deadline.
std::string read_output(int fd, const std::string &until) {
  std::string out;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline && (until.empty() || out.find(until) == std::string::npos)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

struct Ran {
  std::string out;
  int code = -1;
};

Ran run(const fs::path &program, std::vector<std::string> args) {
  platform::SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  o.stdout_mode = platform::Stdio::pipe;
  o.kill_on_drop = true;
  auto child = platform::spawn(o);
  if (!child) throw std::runtime_error(child.error());
  auto out = child->take_stdout();
  Ran ran{read_output(out.get(), ""), -1};
  auto status = child->wait();
  if (status && status->code()) ran.code = *status->code();
  return ran;
}

class InstallCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    // The new tree: the same program, its marker and a VERSION of "new".
    testing::write_zip(packages_ / "new.zip",
                       {{"fake-update-swap", testlib::read_file(swap_program()), 0100755},
                        {"resources/", "", 040755},
                        {"resources/data", "new resources"},
                        testing::marker_entry(kId, "2.0.0"),
                        {"VERSION", "new"}});
  }

  // A fresh install tree of version "old" in its own folder.
  fs::path make_old_tree(const fs::path &parent) {
    const fs::path tree = parent / "app";
    fs::create_directories(tree / "resources");
    std::error_code ec;
    fs::create_hard_link(swap_program(), tree / "fake-update-swap", ec);
    if (ec) fs::copy_file(swap_program(), tree / "fake-update-swap");
    testlib::write_file(tree / "resources" / "data", "old resources");
    testlib::write_file(tree / std::string(kInstallMarkerName), testing::marker_for(kId, "1.0.0"));
    testlib::write_file(tree / "VERSION", "old");
    return tree;
  }

  // Installs, killed with SIGKILL once the swap reaches `step`.
  void install_killed_at(const fs::path &tree, const std::string &step, bool exchange) {
    platform::SpawnOptions o;
    o.program = tree / "fake-update-swap";
    o.args = {"install", (packages_ / "new.zip").string(), kId, "--stop-at", step};
    if (!exchange) o.args.push_back("--renames");
    o.stdout_mode = platform::Stdio::pipe;
    o.kill_on_drop = true;
    auto child = platform::spawn(o);
    ASSERT_TRUE(child.ok()) << child.error();
    auto out = child->take_stdout();
    auto said = read_output(out.get(), "stopped at " + step);
    ASSERT_NE(said.find("stopped at " + step), std::string::npos) << said;
    ASSERT_TRUE(child->signal(SIGKILL).ok());
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    ASSERT_EQ(status->signal(), SIGKILL);
  }

  // The next start: the install tree's program, or the only one left.
  std::string start_again(const fs::path &parent) {
    fs::path program = parent / "app" / "fake-update-swap";
    if (!fs::exists(program)) program = parent / ".app.previous" / "fake-update-swap";
    auto ran = run(program, {"start", kId});
    EXPECT_EQ(ran.code, 0) << ran.out;
    return ran.out;
  }

  // After the start: one runnable install tree of one version, whole, and nothing beside it.
  void expect_one_runnable_tree(const fs::path &parent, const std::string &version) {
    const fs::path tree = parent / "app";
    EXPECT_EQ(testing::names_in(parent), (std::vector<std::string>{"app"}));
    EXPECT_EQ(testlib::read_file(tree / "VERSION"), version);
    EXPECT_EQ(testlib::read_file(tree / "resources" / "data"), version + " resources");
    auto ran = run(tree / "fake-update-swap", {"start", kId});
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.out, "started " + version + "\n");
  }

  testlib::TempDir packages_;
};

TEST_F(InstallCrash, KilledBetweenTheTwoRenamesTheNextStartRunsAWholeTree) {
  // With the exchange, a stop between its renames leaves the old tree in place
  // (the new one waits beside it); with plain renames it leaves only the
  // previous tree, which the start from it puts back.
  for (bool exchange : {true, false}) {
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE((exchange ? "exchange, trial " : "renames, trial ") + std::to_string(trial));
      testlib::TempDir parent;
      const fs::path tree = make_old_tree(parent.path());
      install_killed_at(tree, "between", exchange);
      if (HasFatalFailure()) return;
      ASSERT_TRUE(fs::exists(parent / ".app.previous"));
      ASSERT_EQ(fs::exists(tree), exchange);
      EXPECT_EQ(start_again(parent.path()), "started old\n");
      expect_one_runnable_tree(parent.path(), "old");
      if (HasFailure()) return;
    }
  }
}

TEST_F(InstallCrash, KilledBeforeOrAfterTheSwapTheNextStartRunsAWholeTree) {
  struct Case {
    const char *step;
    bool exchange;
    const char *version;
  };
  const Case cases[] = {{"staged", true, "old"},
                        {"staged", false, "old"},
                        {"swapped", true, "new"},
                        {"swapped", false, "new"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.exchange ? ", exchange" : ", renames"));
    testlib::TempDir parent;
    const fs::path tree = make_old_tree(parent.path());
    install_killed_at(tree, c.step, c.exchange);
    if (HasFatalFailure()) return;
    EXPECT_EQ(start_again(parent.path()), std::string("started ") + c.version + "\n");
    expect_one_runnable_tree(parent.path(), c.version);
  }
}

TEST_F(InstallCrash, ANewProgramThatEndsDuringItsStartLeavesThePreviousTree) {
  testlib::TempDir parent;
  const fs::path tree = make_old_tree(parent.path());
  auto installed =
      run(tree / "fake-update-swap", {"install", (packages_ / "new.zip").string(), kId});
  ASSERT_EQ(installed.code, 0) << installed.out;
  EXPECT_EQ(testlib::read_file(tree / "VERSION"), "new");
  // The new program is run but never gets through a start (bad arguments end it at once).
  EXPECT_EQ(run(tree / "fake-update-swap", {"start"}).code, 2);
  EXPECT_EQ(testlib::read_file(parent / ".app.previous" / "VERSION"), "old");
  EXPECT_EQ(testing::names_in(parent.path()), (std::vector<std::string>{".app.previous", "app"}));
  // The first start that gets through removes it.
  EXPECT_EQ(start_again(parent.path()), "started new\n");
  expect_one_runnable_tree(parent.path(), "new");
}

}  // namespace
}  // namespace ostrel::desktop_updater
