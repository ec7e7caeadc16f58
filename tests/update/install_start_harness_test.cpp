// The start of the real application program after a self-update: a copy of
// ostrel-harness in an install tree runs the application's own setup, at the
// end of which the previous tree goes, or a tree left by a swap cut short is
// put back.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "package_zip.hpp"
#include "platform/process.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::desktop_updater {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char *kHarnessId = "com.ostrel.harness";  // the harness's own identifier

class InstallStart : public ::testing::Test {
 protected:
  // An install tree of the harness, in `folder` beside the others.
  fs::path make_tree(const std::string &folder) {
    const fs::path tree = tmp_ / folder;
    fs::create_directories(tree);
    const fs::path harness = testlib::build_dir() / "src" / "ostrel-harness";
    std::error_code ec;
    fs::create_hard_link(harness, tree / "ostrel-harness", ec);
    if (ec) fs::copy_file(harness, tree / "ostrel-harness");
    testlib::write_file(tree / std::string(kInstallMarkerName), testing::marker_for(kHarnessId));
    return tree;
  }

  platform::Child start(const fs::path &program, bool with_log = true) {
    platform::SpawnOptions o;
    o.program = program;
    o.args = {"--socket", (sockets_ / "control").string()};
    o.environment = platform::Environment::inherited();
    o.environment.remove("XDG_DATA_HOME").remove("XDG_CACHE_HOME");
    o.environment.set("HOME", (sockets_ / "home").string());
    if (!with_log) {
      // A file where the log folder's parent should be: the log cannot be opened, setup fails.
      testlib::write_file(sockets_ / "not-a-folder", "x");
      o.environment.set("XDG_DATA_HOME", (sockets_ / "not-a-folder").string());
    }
    o.stdout_mode = platform::Stdio::pipe;
    o.kill_on_drop = true;
    auto child = platform::spawn(o);
    if (!child) throw std::runtime_error(child.error());
    return std::move(*child);
  }

  // Waits (generously) until the condition holds; whether it did.
  static bool eventually(const std::function<bool()> &condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!condition()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Whether the harness has got through its setup: it opens its socket only then.
  bool set_up() const { return fs::exists(sockets_ / "control"); }

  testlib::TempDir tmp_, sockets_;
};

TEST_F(InstallStart, AStartThatFinishesItsSetupRemovesThePreviousTree) {
  const fs::path tree = make_tree("app");
  fs::create_directories(tmp_ / ".app.previous" / "resources");
  testlib::write_file(tmp_ / ".app.previous" / "ostrel-harness", "the old program");
  auto harness = start(tree / "ostrel-harness");
  ASSERT_TRUE(eventually([&] { return set_up(); }));
  EXPECT_TRUE(eventually([&] {
    return testing::names_in(tmp_.path()) == std::vector<std::string>{"app"};
  })) << testing::names_in(tmp_.path()).size();
  EXPECT_TRUE(fs::exists(tree / "ostrel-harness"));
}

TEST_F(InstallStart, AStartThatEndsBeforeItsSetupIsDoneKeepsThePreviousTree) {
  const fs::path tree = make_tree("app");
  fs::create_directories(tmp_ / ".app.previous");
  testlib::write_file(tmp_ / ".app.previous" / "ostrel-harness", "the old program");
  auto harness = start(tree / "ostrel-harness", /*with_log=*/false);
  auto ended = harness.wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(ended.ok() && ended->has_value()) << "the harness did not end";
  EXPECT_FALSE((*ended)->success());
  EXPECT_FALSE(set_up());
  EXPECT_EQ(testlib::read_file(tmp_ / ".app.previous" / "ostrel-harness"), "the old program");
  EXPECT_EQ(testing::names_in(tmp_.path()), (std::vector<std::string>{".app.previous", "app"}));
}

TEST_F(InstallStart, AStartFromThePreviousTreeAfterASwapCutShortPutsItBack) {
  const fs::path previous = make_tree(".app.previous");
  fs::create_directories(tmp_ / ".app.update-Xy12Zw" / "resources");  // the unplaced new tree
  auto harness = start(previous / "ostrel-harness");
  auto out = harness.take_stdout();
  std::string said;
  ASSERT_TRUE(eventually([&] {
    pollfd p{out.get(), POLLIN, 0};
    char chunk[4096];
    if (::poll(&p, 1, 0) > 0)
      if (ssize_t n = ::read(out.get(), chunk, sizeof chunk); n > 0)
        said.append(chunk, static_cast<std::size_t>(n));
    return said.find("put the previous install back at " + (tmp_ / "app").string()) !=
           std::string::npos;
  })) << said;
  EXPECT_TRUE(eventually(
      [&] { return testing::names_in(tmp_.path()) == std::vector<std::string>{"app"}; }));
  EXPECT_TRUE(fs::exists(tmp_ / "app" / "ostrel-harness"));
  EXPECT_TRUE(fs::exists(tmp_ / "app" / std::string(kInstallMarkerName)));
}

}  // namespace
}  // namespace ostrel::desktop_updater
