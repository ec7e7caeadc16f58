#include "shell/runtime.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/log.hpp"
#include "support/memory.hpp"
#include "support/stop_scope.hpp"

namespace ostrel::shell {

namespace {
constexpr int kScheduled = 0;
constexpr int kCancelled = 1;
constexpr int kFired = 2;
constexpr std::string_view kTarget = "shell::runtime";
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
    // Dropped outside the lock: a sleeping task is continued by its function's end.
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

// The detached coroutine that owns one spawned task; it leaves the set of
// roots and destroys itself when the task ends.
struct Runtime::Root {
  struct promise_type : detail::PromiseBase {
    Root get_return_object() noexcept {
      return Root{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    struct Ended {
      bool await_ready() noexcept { return false; }
      void await_suspend(std::coroutine_handle<promise_type> root) noexcept {
        root.promise().runtime->root_ended(root);
      }
      void await_resume() noexcept {}
    };
    Ended final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept {
      try {
        throw;
      } catch (const std::exception &e) {
        log::error(kTarget, "a task failed: {}", e.what());
      } catch (...) {
        log::error(kTarget, "a task failed");
      }
    }
  };
  std::coroutine_handle<promise_type> handle;
};

Runtime::Root Runtime::run_root(Task<void> task) { co_await std::move(task); }

Runtime::Runtime() : Runtime(Limits{}) {}

namespace {
// Long enough that a run of commands is not trimmed between its calls.
constexpr std::chrono::milliseconds kTrimAfterQuiet{1000};
}  // namespace

// Large requests leave nothing behind in the workers' arenas: their buffers
// are mapped on their own, and what the arenas still hold is handed back
// once a pool has been quiet.
Runtime::Runtime(Limits limits)
    : limits_(limits),
      tasks_("task", limits.task_threads, support::return_free_memory, kTrimAfterQuiet,
             stop_.get_token()),
      blocking_("blocking", limits.blocking_threads, support::return_free_memory, kTrimAfterQuiet,
                stop_.get_token()),
      timers_(std::make_unique<Timers>(tasks_)) {
  support::keep_large_blocks_mapped();
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { tasks_.submit(std::move(task)); }

void Runtime::spawn(Task<void> task) {
  auto root = run_root(std::move(task)).handle;
  root.promise().runtime = this;
  bool closed = false;
  {
    std::lock_guard lock(roots_mutex_);
    closed = roots_closed_;
    if (!closed) roots_.insert(root.address());
  }
  if (closed) return root.destroy();  // after shutdown: dropped unrun
  resume_later(root);
}

void Runtime::root_ended(std::coroutine_handle<> root) noexcept {
  {
    std::lock_guard lock(roots_mutex_);
    roots_.erase(root.address());
  }
  root.destroy();
}

void Runtime::resume_later(std::coroutine_handle<> handle, bool on_blocking) noexcept {
  try {
    (on_blocking ? blocking_ : tasks_).submit([handle] { handle.resume(); });
  } catch (...) {
    log::error(kTarget, "a task could not be continued");
  }
}

TimerHandle Runtime::after(Clock::duration delay, std::function<void()> fn) {
  auto state = std::make_shared<std::atomic<int>>(kScheduled);
  {
    std::lock_guard lock(timers_->mutex);
    if (timers_->stopping) return TimerHandle();
    timers_->entries.emplace(Clock::now() + delay, Timers::Entry{state, std::move(fn)});
  }
  timers_->wake.notify_all();
  return TimerHandle(state);
}

void Runtime::destroy_waiting_tasks() noexcept {
  std::set<void *> waiting;
  {
    std::lock_guard lock(roots_mutex_);
    roots_closed_ = true;
    waiting.swap(roots_);
  }
  for (void *root : waiting) std::coroutine_handle<>::from_address(root).destroy();
}

bool Runtime::shutdown() {
  std::call_once(shutdown_once_, [this] {
    request_stop();
    timers_->stop();
    const auto deadline = Clock::now() + limits_.stop_bound;
    // Blocking pool first: a task waiting on a dropped job is continued with
    // its cancellation while the task pool still runs.
    bool joined = blocking_.shutdown(deadline);
    joined = tasks_.shutdown(deadline) && joined;
    // Nothing runs any more: what still waits is destroyed. With work left
    // running the tasks stay, since that work may still continue one.
    if (joined) destroy_waiting_tasks();
    shut_down_cleanly_ = joined;
  });
  return shut_down_cleanly_;
}

namespace detail {

bool SleepAwaiter::sleep_here(Runtime::Clock::duration delay) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  auto stop = support::current_stop_token();
  never.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace detail

}  // namespace ostrel::shell
