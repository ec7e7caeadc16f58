// The async run time: tasks, blocking jobs and timers.

#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ostrel::shell {
namespace {

using namespace std::chrono_literals;

// Drives Runtime from the test thread through spawn for tasks, spawn_blocking for jobs whose
// handle yields a result, and after for timers, then exercises the idle hook of a bare ThreadPool.
// Work on other threads reports back through promises, atomics and values under a mutex. Where a
// test depends on a thread being busy, it first waits for a signal from that thread instead of
// trusting to timing.
TEST(Runtime, TasksRunConcurrently) {
  Runtime runtime;
  // Both tasks must be running at once for either to pass the latch.
  std::latch both(2);
  std::promise<void> a, b;
  runtime.spawn([&] {
    both.arrive_and_wait();
    a.set_value();
  });
  runtime.spawn([&] {
    both.arrive_and_wait();
    b.set_value();
  });
  // Run one after the other, the first task would sit in the latch and neither promise would be
  // set within the bound.
  EXPECT_EQ(a.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(b.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Runtime, BlockingJobReportsValueAndFailure) {
  Runtime runtime;
  auto good = runtime.spawn_blocking([] { return 41 + 1; });
  // The return type is spelled out because a lambda that only throws would deduce void. The
  // exception does not leave wait(); its text becomes the error of the result.
  auto bad = runtime.spawn_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  auto nothing = runtime.spawn_blocking([] {});
  auto g = good.wait();
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g.value(), 42);
  auto b = bad.wait();
  EXPECT_TRUE(b.is_failed());
  EXPECT_EQ(b.error(), "disk on fire");
  EXPECT_TRUE(nothing.wait().ok());
}

TEST(Runtime, QueuedJobsAreCancelledAtShutdown) {
  Runtime runtime(Runtime::Limits{.task_threads = 1, .blocking_threads = 1});
  std::promise<void> release;
  // A shared future can be copied, so the job holds its own handle on the gate.
  auto gate = release.get_future().share();
  std::promise<void> started;
  auto running = runtime.spawn_blocking([&, gate] {
    started.set_value();
    gate.wait();
    return 1;
  });
  // Without this wait the shutdown could find the first job still queued and cancel it as well.
  started.get_future().wait();
  auto queued = runtime.spawn_blocking([] { return 2; });  // the only thread is busy
  // Shutdown runs on its own thread because this one must stay free to open the gate that the
  // running job waits on.
  std::thread stopper([&] { runtime.shutdown(); });
  // The only thread is held, so only the shutdown can end the queued job.
  const bool dropped = queued.ready_within(60s);
  release.set_value();
  stopper.join();
  EXPECT_TRUE(dropped) << "the shutdown left the queued job";
  EXPECT_TRUE(running.wait().ok());  // a started job runs to its end
  auto q = queued.wait();
  EXPECT_TRUE(q.is_cancelled());
  EXPECT_EQ(q.error(), "task was cancelled");
  // After shutdown new work is dropped: jobs report cancellation, tasks never run.
  EXPECT_TRUE(runtime.spawn_blocking([] { return 3; }).wait().is_cancelled());
  std::atomic<bool> ran{false};
  runtime.spawn([&] { ran = true; });
  // That something does not happen cannot be awaited, so a wrongly accepted task gets a moment to
  // show itself.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ran);
}

TEST(Runtime, ThrowingTaskDoesNotStopThePool) {
  // With a single task thread, the second task can run only if that thread outlives the exception.
  Runtime runtime(Runtime::Limits{.task_threads = 1, .blocking_threads = 1});
  runtime.spawn([] { throw std::runtime_error("task failed"); });
  std::promise<void> after;
  runtime.spawn([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Runtime, TimersFireInOrderAfterTheirDelay) {
  Runtime runtime;
  std::mutex m;
  std::vector<int> order;
  std::promise<void> last;
  auto start = std::chrono::steady_clock::now();
  // The longer delay is registered first, so the order 1, 2 can come only from the delays.
  runtime.after(80ms, [&] {
    std::lock_guard l(m);
    order.push_back(2);
    last.set_value();
  });
  runtime.after(20ms, [&] {
    std::lock_guard l(m);
    order.push_back(1);
  });
  ASSERT_EQ(last.get_future().wait_for(30s), std::future_status::ready);
  // Only the lower bound is checked, since a busy machine may fire a timer late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);
  std::lock_guard l(m);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Runtime, CancelledTimerDoesNotRun) {
  Runtime runtime;
  std::atomic<bool> ran{false};
  auto timer = runtime.after(30ms, [&] { ran = true; });
  EXPECT_TRUE(timer.cancel());
  EXPECT_FALSE(timer.cancel());  // already cancelled
  std::promise<void> later;
  // Due after the cancelled timer's 30ms, so once this one fires the other has had its chance to
  // run.
  auto fired = runtime.after(60ms, [&] { later.set_value(); });
  ASSERT_EQ(later.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(fired.cancel());  // too late: it ran
}

TEST(ThreadPoolIdleHook, RunsOnceAfterEachBurstOfWork) {
  std::mutex mutex;
  std::condition_variable changed;
  int hooks = 0;
  std::atomic<int> jobs_done{0};
  int jobs_at_hook = -1;
  // Declared after the state its hook uses, so the pool is destroyed before that state.
  ThreadPool pool("test", 4,
                  [&] {
                    std::lock_guard lock(mutex);
                    ++hooks;
                    // Records how many jobs had finished when the hook ran; a hook in mid-burst
                    // would leave a number below 20.
                    jobs_at_hook = jobs_done.load();
                    changed.notify_all();
                  },
                  50ms);
  auto hooks_reach = [&](int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return hooks >= n; });
  };
  pool.submit([] {});
  // The first hook must be counted before the burst starts, or the two could merge into one.
  ASSERT_TRUE(hooks_reach(1));
  // A burst: no worker falls idle before the whole burst is queued.
  std::promise<void> queued;
  std::shared_future<void> gate = queued.get_future().share();
  for (int i = 0; i < 20; ++i)
    pool.submit([&, gate] {
      gate.wait();
      std::this_thread::sleep_for(5ms);
      ++jobs_done;
    });
  queued.set_value();
  ASSERT_TRUE(hooks_reach(2));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(jobs_at_hook, 20) << "the hook ran before the burst ended";
  }
  std::this_thread::sleep_for(300ms);  // quiet, with no new work
  std::lock_guard lock(mutex);
  EXPECT_EQ(hooks, 2);
}

}  // namespace
}  // namespace ostrel::shell
