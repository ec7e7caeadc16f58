#include "shell/runtime.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "support/memory.hpp"

namespace ostrel::shell {

namespace {
constexpr int kScheduled = 0;
constexpr int kCancelled = 1;
constexpr int kFired = 2;
}  // namespace

bool TimerHandle::cancel() {
  if (!state_) return false;
  int expected = kScheduled;
  return state_->compare_exchange_strong(expected, kCancelled);
}

// One thread that waits for the earliest deadline and hands due functions to the task pool.
struct Runtime::Timers {
  struct Entry {
    std::shared_ptr<std::atomic<int>> state;
    std::function<void()> fn;
  };

  explicit Timers(ThreadPool &pool) : pool(pool), thread([this] { loop(); }) {}
  ~Timers() { stop(); }

  void stop() {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      stopping = true;
    }
    wake.notify_all();
    thread.join();
    std::multimap<std::chrono::steady_clock::time_point, Entry> dropped;
    {
      std::lock_guard lock(mutex);
      dropped.swap(entries);
    }
  }

  void loop() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (entries.empty()) {
        wake.wait(lock);
        continue;
      }
      auto first = entries.begin();
      if (first->first > std::chrono::steady_clock::now()) {
        wake.wait_until(lock, first->first);
        continue;
      }
      Entry entry = std::move(first->second);
      entries.erase(first);
      lock.unlock();
      int expected = kScheduled;
      if (entry.state->compare_exchange_strong(expected, kFired)) pool.submit(std::move(entry.fn));
      entry.fn = nullptr;
      lock.lock();
    }
  }

  ThreadPool &pool;
  std::mutex mutex;
  std::condition_variable wake;
  std::multimap<std::chrono::steady_clock::time_point, Entry> entries;
  bool stopping = false;
  std::thread thread;
};

Runtime::Runtime() : Runtime(Limits{}) {}

namespace {
// Long enough that a run of commands is not trimmed between its calls.
constexpr std::chrono::milliseconds kTrimAfterQuiet{1000};
}  // namespace

// Large requests leave nothing behind in the workers' arenas: their buffers
// are mapped on their own, and what the arenas still hold is handed back
// once a pool has been quiet.
Runtime::Runtime(Limits limits)
    : tasks_("task", limits.task_threads, support::return_free_memory, kTrimAfterQuiet),
      blocking_("blocking", limits.blocking_threads, support::return_free_memory, kTrimAfterQuiet),
      timers_(std::make_unique<Timers>(tasks_)) {
  support::keep_large_blocks_mapped();
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { tasks_.submit(std::move(task)); }

TimerHandle Runtime::after(std::chrono::steady_clock::duration delay, std::function<void()> fn) {
  auto state = std::make_shared<std::atomic<int>>(kScheduled);
  {
    std::lock_guard lock(timers_->mutex);
    if (timers_->stopping) return TimerHandle();
    timers_->entries.emplace(std::chrono::steady_clock::now() + delay,
                             Timers::Entry{state, std::move(fn)});
  }
  timers_->wake.notify_all();
  return TimerHandle(state);
}

void Runtime::sleep(std::chrono::steady_clock::duration delay) {
  std::this_thread::sleep_for(delay);
}

void Runtime::shutdown() {
  timers_->stop();
  // Blocking pool first: a task waiting on a dropped job is released by its cancellation.
  blocking_.shutdown();
  tasks_.shutdown();
}

}  // namespace ostrel::shell
