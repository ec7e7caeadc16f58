// Coroutine tasks: awaiting blocking jobs, timers and the async mutex holds no
// thread; the run time's stop reaches running work; its shutdown is bounded
// and destroys what still waits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/async_mutex.hpp"
#include "shell/runtime.hpp"
#include "shell/task.hpp"
#include "support/stop_scope.hpp"

namespace ostrel::shell {
namespace {

using namespace std::chrono_literals;
constexpr auto kHang = 30s;  // only catches a hang

// A gate the test opens; jobs block on it.
struct Gate {
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future().share();
  void open() { promise.set_value(); }
  void pass() const { future.wait(); }
};

// Counts the arrivals of something the test waits for, with a hang bound.
struct Counter {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  void add() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  bool reaches(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kHang, [&] { return count >= n; });
  }
  int now() {
    std::lock_guard lock(mutex);
    return count;
  }
};

Task<int> gated_job(const Gate &gate, Counter &started, int value) {
  auto work = blocking([&gate, &started, value] {
    started.add();
    gate.pass();
    return value;
  });
  auto job = co_await std::move(work);
  co_return job.ok() ? job.value() : -1;
}

TEST(Tasks, WaitingForJobsHoldsNoTaskThread) {
  // One task thread and many tasks waiting on blocked jobs: a quick task
  // still runs while every job is provably blocked.
  constexpr int kWaiting = 20;
  Runtime runtime(Runtime::Limits{.task_threads = 1, .blocking_threads = kWaiting});
  Gate gate;
  Counter started, finished;
  std::atomic<int> sum{0};
  for (int i = 0; i < kWaiting; ++i) {
    runtime.spawn(
        [](const Gate &g, Counter &s, Counter &f, std::atomic<int> &total, int i) -> Task<void> {
          total += co_await gated_job(g, s, i);
          f.add();
        }(gate, started, finished, sum, i));
  }
  ASSERT_TRUE(started.reaches(kWaiting));
  std::promise<void> quick;
  runtime.spawn([](std::promise<void> &done) -> Task<void> {
    done.set_value();
    co_return;
  }(quick));
  ASSERT_EQ(quick.get_future().wait_for(kHang), std::future_status::ready);
  EXPECT_EQ(finished.now(), 0) << "the gate is closed: no job may have finished";
  gate.open();
  ASSERT_TRUE(finished.reaches(kWaiting));
  EXPECT_EQ(sum, kWaiting * (kWaiting - 1) / 2);
}

TEST(Tasks, JobsReportValueFailureAndCancellation) {
  Runtime runtime;
  // The job owns what it captured (a string here) until it has run.
  auto value = runtime.block_on([]() -> Task<JobResult<std::string>> {
    auto job = blocking([text = std::string(64, 'x')] { return text + "!"; });
    co_return co_await std::move(job);
  }());
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), std::string(64, 'x') + "!");
  auto failed = runtime.block_on([]() -> Task<JobResult<int>> {
    auto job = blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    co_return co_await std::move(job);
  }());
  EXPECT_TRUE(failed.is_failed());
  EXPECT_EQ(failed.error(), "disk on fire");
  // An exception thrown by the task itself reaches its awaiter.
  EXPECT_THROW(runtime.block_on([]() -> Task<int> {
    throw std::runtime_error("task failed");
    co_return 1;
  }()),
               std::runtime_error);
}

TEST(Tasks, AJobDroppedAtShutdownContinuesItsTaskAsCancelled) {
  Runtime runtime(Runtime::Limits{.task_threads = 2, .blocking_threads = 1, .stop_bound = kHang});
  Gate gate;
  Counter started;
  // The only blocking thread is busy, so the second job stays queued.
  auto busy = runtime.spawn_blocking([&] {
    started.add();
    gate.pass();
  });
  ASSERT_TRUE(started.reaches(1));
  std::promise<std::string> outcome;
  runtime.spawn([](std::promise<std::string> &out) -> Task<void> {
    auto work = blocking([] { return 7; });
    auto job = co_await std::move(work);
    out.set_value(job.is_cancelled() ? "cancelled" : "ran");
  }(outcome));
  std::thread stopper([&] { EXPECT_TRUE(runtime.shutdown()); });
  auto answer = outcome.get_future();
  ASSERT_EQ(answer.wait_for(kHang), std::future_status::ready);
  EXPECT_EQ(answer.get(), "cancelled");
  gate.open();
  stopper.join();
  EXPECT_TRUE(busy.wait().ok());
}

TEST(Tasks, RunningWorkSeesTheStopAndTheShutdownDoesNotWaitForIt) {
  Runtime runtime(Runtime::Limits{.task_threads = 2, .blocking_threads = 2});
  Counter started;
  std::atomic<bool> stopped_by_token{false};
  auto job = runtime.spawn_blocking([&] {
    started.add();
    // Long work that honours the stop of the scope it runs in.
    auto token = support::current_stop_token();
    while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
    stopped_by_token = true;
  });
  ASSERT_TRUE(started.reaches(1));
  EXPECT_TRUE(runtime.shutdown());
  EXPECT_TRUE(stopped_by_token);
  EXPECT_TRUE(job.wait().ok());
}

TEST(Tasks, TheShutdownLeavesWorkThatIgnoresTheStopRunningAfterItsBound) {
  Runtime runtime(Runtime::Limits{.task_threads = 1, .blocking_threads = 1, .stop_bound = 100ms});
  Gate gate;
  Counter started;
  auto stubborn = runtime.spawn_blocking([&] {
    started.add();
    gate.pass();  // ignores the stop
    return 5;
  });
  ASSERT_TRUE(started.reaches(1));
  EXPECT_FALSE(runtime.shutdown());
  EXPECT_FALSE(runtime.shutdown()) << "a second call answers as the first";
  gate.open();
  auto result = stubborn.wait();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), 5);
}

// Sets the flag when destroyed: shows that a task's frame was torn down.
struct Witness {
  explicit Witness(std::shared_ptr<std::atomic<bool>> flag) : destroyed(std::move(flag)) {}
  Witness(Witness &&other) noexcept : destroyed(std::move(other.destroyed)) {}
  ~Witness() {
    if (destroyed) *destroyed = true;
  }
  std::shared_ptr<std::atomic<bool>> destroyed;
};

TEST(Tasks, SleepingTasksAreContinuedWhenTheTimersStop) {
  Runtime runtime;
  std::promise<bool> short_sleep;
  runtime.spawn([](std::promise<bool> &out) -> Task<void> {
    out.set_value(co_await sleep_for(10ms));
  }(short_sleep));
  auto slept = short_sleep.get_future();
  ASSERT_EQ(slept.wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(slept.get());

  // A long sleep ends with the shutdown: the task is either continued
  // (told the delay did not pass) or destroyed while it waits.
  auto long_sleep = std::make_shared<std::promise<bool>>();
  auto cut = long_sleep->get_future();
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  runtime.spawn([](std::shared_ptr<std::promise<bool>> out, Witness) -> Task<void> {
    out->set_value(co_await sleep_for(1h));
  }(std::move(long_sleep), Witness(destroyed)));
  EXPECT_TRUE(runtime.shutdown());
  ASSERT_EQ(cut.wait_for(0s), std::future_status::ready);
  std::optional<bool> value;
  try {
    value = cut.get();
  } catch (const std::future_error &) {
  }
  if (value)
    EXPECT_FALSE(*value);
  else
    EXPECT_TRUE(*destroyed);
}

TEST(Tasks, TasksStillWaitingAtShutdownAreDestroyed) {
  Runtime runtime;
  AsyncMutex mutex;
  auto held = mutex.lock();  // the test thread holds it for the whole test
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> ran_on{false};
  runtime.spawn([](AsyncMutex &m, Witness, std::atomic<bool> &after) -> Task<void> {
    auto guard = co_await m.lock_async();
    after = true;
  }(mutex, Witness(destroyed), ran_on));
  EXPECT_TRUE(runtime.shutdown());
  EXPECT_TRUE(*destroyed);
  EXPECT_FALSE(ran_on);
  held.unlock();
  // The destroyed waiter left the queue: the mutex is free again.
  auto again = mutex.lock();
  EXPECT_TRUE(again.owns_lock());
  // A task spawned after the shutdown is destroyed unrun.
  auto late = std::make_shared<std::atomic<bool>>(false);
  runtime.spawn([](Witness) -> Task<void> { co_return; }(Witness(late)));
  EXPECT_TRUE(*late);
}

TEST(AsyncMutexTasks, WaitersHoldNoThreadAndComeInOrder) {
  constexpr int kWaiters = 50;
  Runtime runtime(Runtime::Limits{.task_threads = 1, .blocking_threads = 1});
  AsyncMutex mutex;
  auto held = mutex.lock();
  std::mutex order_mutex;
  std::vector<int> order;
  Counter queued, done;
  for (int i = 0; i < kWaiters; ++i) {
    runtime.spawn([](AsyncMutex &m, Counter &q, Counter &d, std::mutex &om, std::vector<int> &o,
                     int i) -> Task<void> {
      q.add();
      auto guard = co_await m.lock_async();
      {
        std::lock_guard lock(om);
        o.push_back(i);
      }
      d.add();
    }(mutex, queued, done, order_mutex, order, i));
    // Each waiter is queued before the next is spawned, so the order is known.
    ASSERT_TRUE(queued.reaches(i + 1));
  }
  // Every waiter is queued behind the lock the test holds, and the only task
  // thread still runs a quick task.
  std::promise<void> quick;
  runtime.spawn([](std::promise<void> &p) -> Task<void> {
    p.set_value();
    co_return;
  }(quick));
  ASSERT_EQ(quick.get_future().wait_for(kHang), std::future_status::ready);
  EXPECT_EQ(done.now(), 0);
  held.unlock();
  ASSERT_TRUE(done.reaches(kWaiters));
  std::vector<int> expected;
  for (int i = 0; i < kWaiters; ++i) expected.push_back(i);
  std::lock_guard lock(order_mutex);
  EXPECT_EQ(order, expected);
}

TEST(AsyncMutexTasks, APoisonedHolderIsSeenByTheNext) {
  Runtime runtime;
  AsyncMutex mutex;
  auto first = runtime.block_on([](AsyncMutex &m) -> Task<bool> {
    auto guard = co_await m.lock_async();
    bool was = guard.poisoned();
    auto work = blocking([]() -> int { throw std::runtime_error("generator crashed"); });
    auto job = co_await std::move(work);
    if (!job.ok()) guard.poison();
    co_return was;
  }(mutex));
  EXPECT_FALSE(first);
  auto second = runtime.block_on([](AsyncMutex &m) -> Task<bool> {
    auto guard = co_await m.lock_async();
    co_return guard.poisoned();
  }(mutex));
  EXPECT_TRUE(second);
  // A holder that leaves by an exception poisons it too.
  mutex.clear_poison();
  EXPECT_THROW(runtime.block_on([](AsyncMutex &m) -> Task<void> {
    auto guard = co_await m.lock_async();
    throw std::runtime_error("holder failed");
  }(mutex)),
               std::runtime_error);
  EXPECT_TRUE(mutex.is_poisoned());
}

// Where each step of a task on the blocking pool ran.
struct Steps {
  std::thread::id start, job, after_lock, after_sleep, back;
};

Task<void> blocking_steps(AsyncMutex &mutex, Counter &queued, Steps &steps) {
  steps.start = std::this_thread::get_id();
  queued.add();
  auto guard = co_await mutex.lock_async();
  steps.after_lock = std::this_thread::get_id();
  auto work = blocking([] { return std::this_thread::get_id(); });
  auto job = co_await std::move(work);
  steps.job = job.value();
  co_await sleep_for(1ms);
  steps.after_sleep = std::this_thread::get_id();
}

TEST(Tasks, OnTheBlockingPoolStepsRunThereAndWaitsHoldNoThread) {
  constexpr int kWaiting = 3;
  Runtime runtime(Runtime::Limits{.task_threads = 1, .blocking_threads = 1});
  const auto blocking_thread =
      runtime.spawn_blocking([] { return std::this_thread::get_id(); }).wait().value();
  const auto task_thread =
      runtime.block_on([]() -> Task<std::thread::id> { co_return std::this_thread::get_id(); }());
  ASSERT_NE(blocking_thread, task_thread);

  AsyncMutex mutex;
  auto held = mutex.lock();
  Counter queued, done;
  std::vector<Steps> steps(kWaiting);
  for (auto &s : steps)
    runtime.spawn([](AsyncMutex &m, Counter &q, Counter &d, Steps &s) -> Task<void> {
      auto run = on_blocking_pool(blocking_steps(m, q, s));
      co_await std::move(run);
      s.back = std::this_thread::get_id();
      d.add();
    }(mutex, queued, done, s));
  ASSERT_TRUE(queued.reaches(kWaiting));
  // Every task waits for the lock, and the one blocking thread still takes a job.
  auto other = runtime.spawn_blocking([] { return 7; });
  auto ran = std::async(std::launch::async, [&other] { return other.wait(); });
  ASSERT_EQ(ran.wait_for(kHang), std::future_status::ready)
      << "a waiting task held the blocking thread";
  EXPECT_EQ(ran.get().value(), 7);
  EXPECT_EQ(done.now(), 0);

  held.unlock();
  ASSERT_TRUE(done.reaches(kWaiting));
  for (const auto &s : steps) {
    EXPECT_EQ(s.start, blocking_thread);
    EXPECT_EQ(s.after_lock, blocking_thread);
    EXPECT_EQ(s.job, blocking_thread) << "a job of a task on the blocking pool runs in place";
    EXPECT_EQ(s.after_sleep, blocking_thread);
    EXPECT_EQ(s.back, task_thread) << "the awaiter continues on the task pool";
  }
}

TEST(Tasks, OnTheBlockingPoolPassesValuesAndExceptions) {
  Runtime runtime;
  EXPECT_EQ(runtime.block_on([]() -> Task<int> {
    auto run = on_blocking_pool([]() -> Task<int> { co_return 5; }());
    co_return co_await std::move(run) + 1;
  }()),
            6);
  EXPECT_THROW(runtime.block_on([]() -> Task<void> {
    auto run = on_blocking_pool([]() -> Task<void> {
      throw std::runtime_error("step failed");
      co_return;
    }());
    co_await std::move(run);
  }()),
               std::runtime_error);
  // Nested, the inner one leaves its awaiter on the blocking pool.
  auto where = runtime.block_on([]() -> Task<std::pair<std::thread::id, std::thread::id>> {
    auto outer = on_blocking_pool([]() -> Task<std::pair<std::thread::id, std::thread::id>> {
      auto inner = on_blocking_pool([]() -> Task<std::thread::id> { co_return std::this_thread::get_id(); }());
      auto inner_thread = co_await std::move(inner);
      co_return std::pair{inner_thread, std::this_thread::get_id()};
    }());
    co_return co_await std::move(outer);
  }());
  EXPECT_EQ(where.first, where.second);
  // Run inline it is the task itself, on the calling thread.
  const auto caller = std::this_thread::get_id();
  EXPECT_TRUE(run_inline(on_blocking_pool([](std::thread::id me) -> Task<bool> {
    co_return std::this_thread::get_id() == me;
  }(caller))));
}

TEST(Tasks, RunInlineCompletesEveryAwaitOnTheCallingThread) {
  AsyncMutex mutex;
  const auto caller = std::this_thread::get_id();
  auto result = run_inline([](AsyncMutex &m, std::thread::id me) -> Task<int> {
    auto guard = co_await m.lock_async();
    auto work = blocking([me] { return std::this_thread::get_id() == me ? 1 : 0; });
    auto job = co_await std::move(work);
    bool slept = co_await sleep_for(1ms);
    co_return job.value() + (slept ? 10 : 0);
  }(mutex, caller));
  EXPECT_EQ(result, 11);
  EXPECT_TRUE(mutex.lock().owns_lock()) << "the guard was released";
}

TEST(Tasks, InlineSleepEndsAtTheStopOfItsScope) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  bool slept = true;
  {
    support::StopScope scope(stop.get_token());
    slept = run_inline([]() -> Task<bool> { co_return co_await sleep_for(1h); }());
  }
  stopper.join();
  EXPECT_FALSE(slept);
}

}  // namespace
}  // namespace ostrel::shell
