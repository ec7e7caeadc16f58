#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform/process.hpp"
#include "server/runtime_control_store.hpp"
#include "shell/runtime.hpp"
#include "support/stop_scope.hpp"
#include "testlib/testlib.hpp"
#include "testlib/thread_probe.hpp"

extern char **environ;

namespace ostrel::runtime_control_store {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Another process of the platform holding runtime.lock until its standard
// input closes or it is killed.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path &lock_file) {
    platform::SpawnOptions options;
    options.program = testlib::build_dir() / "tests" / "fake-lock-holder";
    options.args = {lock_file.string()};
    options.stdin_mode = platform::Stdio::pipe;
    options.stdout_mode = platform::Stdio::pipe;
    options.kill_on_drop = true;
    options.environment.set("ASAN_OPTIONS", "detect_leaks=0");
    auto child = platform::spawn(options);
    if (!child.ok()) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
    stdin_ = child_->take_stdin();
    auto out = child_->take_stdout();
    char buf[16] = {};
    ssize_t n = ::read(out.get(), buf, sizeof buf - 1);
    if (n != 7 || std::string(buf) != "locked\n") throw std::runtime_error("holder did not lock");
  }
  // Closes the holder's standard input: it exits and the lock is free.
  void release() {
    stdin_.reset();
    (void)child_->wait();
  }
  void kill() { ASSERT_TRUE(child_->signal(SIGKILL).ok()); }
  platform::Child &child() { return *child_; }

 private:
  std::optional<platform::Child> child_;
  support::UniqueFd stdin_;
};

std::string timeout_text(const RuntimeControlStore &store, const char *duration) {
  return "timed out waiting for runtime.lock " + store.lock_file().string() + " after " + duration +
         "; another Ostrel desktop or veltan-runtime process may be stuck";
}

TEST(RuntimeStoreLock, HeldElsewhereTimesOutWithTheFixedText) {
  testlib::TempDir dir;
  auto store = at_root(dir / "root");
  ASSERT_TRUE(store.ensure_layout().ok());
  LockHolder holder(store.lock_file());

  auto start = Clock::now();
  auto lock = store.lock_with_timeout(kLockTimeout);
  auto waited = Clock::now() - start;
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error(), timeout_text(store, "3s"));
  EXPECT_GE(waited, 3s);
  // The holder never lets go: only the time-out can have ended the wait.
  EXPECT_LT(waited, 30s);

  auto short_wait = store.lock_with_timeout(250ms);
  EXPECT_EQ(short_wait.error(), timeout_text(store, "250ms"));
}

TEST(RuntimeStoreLock, ReleaseWithinTheTimeoutLetsTheWaiterIn) {
  testlib::TempDir dir;
  auto store = at_root(dir / "root");
  ASSERT_TRUE(store.ensure_layout().ok());
  LockHolder holder(store.lock_file());
  // The holder lets go once the waiter has found the lock taken and sleeps
  // before its next try; a minute's time-out leaves only the release to end
  // the wait.
  std::atomic<pid_t> waiter_id{0};
  std::atomic<bool> returned{false};
  std::optional<Result<RuntimeStoreLock>> lock;
  std::thread waiter([&] {
    waiter_id = testlib::current_thread_id();
    lock = store.lock_with_timeout(60s);
    returned = true;
  });
  while (waiter_id.load() == 0) std::this_thread::yield();
  const bool asleep = testlib::wait_until_sleeping(waiter_id.load());
  const bool waited = !returned.load();
  holder.release();
  const auto released = Clock::now();
  waiter.join();
  EXPECT_TRUE(asleep);
  EXPECT_TRUE(waited) << "the waiter did not wait for the holder";
  ASSERT_TRUE(lock && lock->ok()) << (lock ? lock->error() : "no answer");
  // Taken at a retry after the release, not once the minute is over.
  EXPECT_LT(Clock::now() - released, 30s);
}

TEST(RuntimeStoreLock, FreeTheMomentItsHolderDies) {
  testlib::TempDir dir;
  auto store = at_root(dir / "root");
  ASSERT_TRUE(store.ensure_layout().ok());
  LockHolder holder(store.lock_file());
  ASSERT_FALSE(store.lock_with_timeout(0ms).ok());
  holder.kill();
  ASSERT_TRUE(holder.child().wait().ok());
  // No retry interval needed: a zero time-out makes exactly one attempt.
  auto lock = store.lock_with_timeout(0ms);
  EXPECT_TRUE(lock.ok()) << lock.error();
}

TEST(RuntimeStoreLock, TheQuitEndsTheWaitForAnotherHolder) {
  // A time-out far beyond the test: only the stop of the scope the wait runs
  // in (the application quitting) can end it.
  testlib::TempDir dir;
  auto store = at_root(dir / "root");
  ASSERT_TRUE(store.ensure_layout().ok());
  LockHolder holder(store.lock_file());
  std::stop_source quit;
  std::promise<void> waiting;
  auto attempt = std::async(std::launch::async, [&] {
    support::StopScope scope(quit.get_token());
    waiting.set_value();
    return store.lock_with_timeout(std::chrono::minutes(30));
  });
  waiting.get_future().wait();
  quit.request_stop();
  ASSERT_EQ(attempt.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(attempt.get().ok());
}

// A task on the blocking pool that waits for the lock and says whether it got it.
shell::Task<void> wait_for_lock(const RuntimeControlStore &store, std::promise<bool> &taken) {
  auto waiting = shell::on_blocking_pool(store.lock_awaited(std::chrono::minutes(30)));
  auto lock = co_await std::move(waiting);
  taken.set_value(lock.ok());
}

TEST(RuntimeStoreLock, AnAwaitedWaitHoldsNoThreadAndEndsWithTheQuit) {
  testlib::TempDir dir;
  auto store = at_root(dir / "root");
  // Another task of this process holds the lock.
  auto held = store.lock_with_timeout(kLockTimeout);
  ASSERT_TRUE(held.ok()) << held.error();
  shell::Runtime runtime(shell::Runtime::Limits{.task_threads = 1, .blocking_threads = 1});
  std::promise<bool> taken;
  auto got = taken.get_future();
  runtime.spawn(wait_for_lock(store, taken));
  // While it waits, the one blocking thread takes other jobs.
  for (int i = 0; i < 3; ++i) {
    auto other = runtime.spawn_blocking([i] { return i; });
    auto ran = std::async(std::launch::async, [&other] { return other.wait(); });
    ASSERT_EQ(ran.wait_for(30s), std::future_status::ready)
        << "the waiter held the blocking thread";
    EXPECT_EQ(ran.get().value(), i);
  }
  EXPECT_EQ(got.wait_for(0s), std::future_status::timeout);
  { auto released = std::move(*held); }
  ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(got.get());

  // A wait still under way when the application quits ends with it.
  auto again = store.lock_with_timeout(kLockTimeout);
  ASSERT_TRUE(again.ok()) << again.error();
  std::promise<bool> late;
  auto late_got = late.get_future();
  runtime.spawn(wait_for_lock(store, late));
  EXPECT_TRUE(runtime.shutdown()) << "the wait outlasted the shutdown's bound";
  // The quit either ended the wait with an error or the shutdown destroyed it.
  if (late_got.wait_for(0s) == std::future_status::ready) {
    EXPECT_FALSE(late_got.get());
  }
}

TEST(RuntimeStoreLock, GuardSerialisesAndUnlocksOnDrop) {
  testlib::TempDir dir;
  auto store = at_root(dir / "root");
  {
    auto first = store.lock_with_timeout(kLockTimeout);
    ASSERT_TRUE(first.ok()) << first.error();
    // Another open of the file, as another task of this process would make.
    EXPECT_FALSE(store.lock_with_timeout(100ms).ok());
    RuntimeStoreLock moved = std::move(*first);
    EXPECT_FALSE(store.lock_with_timeout(0ms).ok());
  }
  EXPECT_TRUE(store.lock_with_timeout(0ms).ok());
  // The lock call made the layout and the lock file.
  EXPECT_TRUE(std::filesystem::is_directory(store.clients_dir()));
  EXPECT_TRUE(std::filesystem::is_regular_file(store.lock_file()));
}

TEST(RuntimeStoreLock, OpenFailureNamesTheLock) {
  testlib::TempDir dir;
  auto store = at_root(dir / "root");
  ASSERT_TRUE(store.ensure_layout().ok());
  std::filesystem::create_directory(store.lock_file());
  auto lock = store.lock_with_timeout(0ms);
  EXPECT_EQ(lock.error(),
            "failed to open runtime lock " + store.lock_file().string() + ": Is a directory");
}

// A child started without any descriptor hygiene of ours (a plain
// posix_spawn, as a library might do) must still not receive the lock.
TEST(RuntimeStoreLock, NoChildInheritsIt) {
  testlib::TempDir dir;
  auto store = at_root(dir / "root");
  auto lock = store.lock_with_timeout(kLockTimeout);
  ASSERT_TRUE(lock.ok()) << lock.error();

  pid_t pid = -1;
  const char *argv[] = {"/bin/sleep", "5", nullptr};
  ASSERT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char **>(argv), environ),
            0);
  // The child's descriptors are final once it runs the new program.
  auto fd_dir = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  std::vector<std::string> targets;
  for (auto deadline = Clock::now() + 2s; Clock::now() < deadline;) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(
        std::filesystem::path("/proc") / std::to_string(pid) / "exe", ec);
    if (!ec && exe.filename() == "sleep") break;
    std::this_thread::sleep_for(5ms);
  }
  for (const auto &entry : std::filesystem::directory_iterator(fd_dir)) {
    std::error_code ec;
    targets.push_back(std::filesystem::read_symlink(entry.path(), ec).string());
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_THAT(targets, testing::Not(testing::Contains(store.lock_file().string())));

  // Still ours alone: the child is gone and the lock is held by us.
  auto second = store.lock_with_timeout(0ms);
  EXPECT_FALSE(second.ok());
}

}  // namespace
}  // namespace ostrel::runtime_control_store
