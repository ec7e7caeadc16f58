// A writer killed at any point leaves the control file absent or whole.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>

#include "platform/process.hpp"
#include "server/runtime_control_store.hpp"
#include "support/json/json.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::runtime_control_store {
namespace {

using namespace std::chrono_literals;

using testlib::mode_of;

// The test writer, replacing `target` over and over; its standard output
// tells when the first write is complete.
Result<platform::Child> start_writer(const std::filesystem::path &target) {
  platform::SpawnOptions options;
  options.program = testlib::build_dir() / "tests" / "fake-atomic-writer";
  options.args = {target.string()};
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::inherit;
  options.kill_on_drop = true;
  options.environment.set("ASAN_OPTIONS", "detect_leaks=0");
  return platform::spawn(options);
}

TEST(AtomicWriteCrash, KilledWriterLeavesTargetAbsentOrComplete) {
  testlib::TempDir dir;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 20000);
  int complete = 0;
  const int trials = 40;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(trial);
    auto parent = dir / std::to_string(trial);
    auto target = parent / "runtime-auth.json";
    auto child = start_writer(target);
    ASSERT_TRUE(child.ok()) << child.error();
    // Every other trial lets the first write finish, so kills also land while
    // a complete target is being replaced (start-up time varies by build).
    const bool after_first = trial % 2 == 0;
    if (after_first) {
      auto out = child->take_stdout();
      char buf[8] = {};
      ASSERT_EQ(::read(out.get(), buf, sizeof buf), 6);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_TRUE(child->signal(SIGKILL).ok());
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    ASSERT_EQ(status->signal(), SIGKILL) << "the writer stopped by itself: " << status->text();

    if (after_first) {
      ASSERT_TRUE(std::filesystem::exists(target));
    }
    if (!std::filesystem::exists(parent)) continue;
    for (const auto &entry : std::filesystem::directory_iterator(parent)) {
      // Only the target and the writer's own temporary, both private.
      auto name = entry.path().filename().string();
      EXPECT_THAT(name,
                  testing::AnyOf("runtime-auth.json",
                                 ".runtime-auth.json." + std::to_string(child->pid()) + ".tmp"));
      EXPECT_EQ(mode_of(entry.path()), 0600u) << name;
    }
    if (!std::filesystem::exists(target)) continue;
    const std::string text = testlib::read_file(target);
    ASSERT_TRUE(text.ends_with("}\n")) << "cut short at " << text.size() << " bytes";
    auto value = support::json::parse(text);
    ASSERT_TRUE(value.ok()) << value.error();
    ASSERT_TRUE(value->contains("payload") && value->contains("sha256"));
    EXPECT_EQ((*value)["sha256"], sha256_hex((*value)["payload"].get<std::string>()));
    ++complete;
  }
  EXPECT_GE(complete, trials / 2);
}

// Writers killed one after another in the same folder each leave their
// temporary; the next write there, by anyone, removes them all.
TEST(AtomicWriteCrash, TheNextWriteRemovesWhatKilledWritersLeft) {
  testlib::TempDir dir;
  const auto target = dir / "runtime-auth.json";
  int left = 0;
  for (int trial = 0; trial < 10; ++trial) {
    auto child = start_writer(target);
    ASSERT_TRUE(child.ok()) << child.error();
    auto out = child->take_stdout();
    char buf[8] = {};
    ASSERT_EQ(::read(out.get(), buf, sizeof buf), 6);
    // Kill it while a replacement is under way.
    const auto temp = dir / (".runtime-auth.json." + std::to_string(child->pid()) + ".tmp");
    for (int i = 0; i < 5000 && !std::filesystem::exists(temp); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(child->signal(SIGKILL).ok());
    ASSERT_TRUE(child->wait().ok());
    if (std::filesystem::exists(temp)) ++left;
  }
  ASSERT_GT(left, 0) << "no kill landed during a write";

  ASSERT_TRUE(write_json_file(dir / "default.json", support::json::Value::object()).ok());
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"default.json", "runtime-auth.json"}));
  auto value = support::json::parse(testlib::read_file(target));
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ((*value)["sha256"], sha256_hex((*value)["payload"].get<std::string>()));
}

}  // namespace
}  // namespace ostrel::runtime_control_store
