#pragma once
// A mutex that tasks wait for without a thread. Waiters are served in the
// order they came: a task's turn continues it on its run time's task pool (a
// task in on_blocking_pool on the blocking pool), a thread's turn (code
// already inside a blocking job) wakes that thread.
// Like support::PoisonMutex it remembers a holder that failed part-way: a
// guard left by an exception poisons it, and so does Guard::poison() (the
// way a task says that the job it ran under the lock failed).
//
//   auto guard = co_await LOCK.lock_async();
//   if (!guard) co_return fail("busy");
//   auto make = shell::blocking(...);
//   auto made = co_await std::move(make);
//   if (!made.ok()) guard.poison();
//
// (blocking_locked below is that sequence.)
//
// A guard may be released on another thread than the one that took it.

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "shell/runtime.hpp"
#include "shell/task.hpp"
#include "support/poison_mutex.hpp"

namespace ostrel::shell {

class AsyncMutex {
 public:
  using Guard = support::PoisonGuard<AsyncMutex>;

 private:
  // One waiter in the queue: a suspended task, or a thread.
  struct Waiter {
    enum class Stage { Idle, Queued, Granted, Taken };
    Stage stage = Stage::Idle;
    Waiter *next = nullptr;
    Runtime *runtime = nullptr;  // a task's run time; null for a thread
    bool on_blocking = false;    // the task continues on the blocking pool
    std::coroutine_handle<> task;
  };

 public:
  class LockAwaiter {
   public:
    explicit LockAwaiter(AsyncMutex &mutex) noexcept : mutex_(mutex) {}
    // Movable until awaited.
    LockAwaiter(LockAwaiter &&other) noexcept : mutex_(other.mutex_) {}
    LockAwaiter &operator=(const LockAwaiter &) = delete;
    // A task destroyed while it waits (at shutdown) leaves the queue, or
    // passes on a turn it was given but never took.
    ~LockAwaiter() { mutex_.abandon(waiter_); }

    bool await_ready() noexcept { return mutex_.try_take(waiter_); }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> awaiting) {
      waiter_.runtime = detail::runtime_of(awaiting);
      if (waiter_.runtime == nullptr) {
        mutex_.wait_here(waiter_);
        return false;
      }
      waiter_.on_blocking = detail::on_blocking_of(awaiting);
      waiter_.task = awaiting;
      return mutex_.enqueue(waiter_);
    }
    Guard await_resume() noexcept {
      waiter_.stage = Waiter::Stage::Taken;
      return Guard(mutex_, mutex_.is_poisoned());
    }

   private:
    AsyncMutex &mutex_;
    Waiter waiter_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex &) = delete;
  AsyncMutex &operator=(const AsyncMutex &) = delete;

  // co_await lock_async(): waits for the mutex without holding a thread; a
  // task without a run time waits on its own thread.
  LockAwaiter lock_async() noexcept { return LockAwaiter(*this); }
  // Waits on the calling thread: only for code inside a blocking job.
  Guard lock();

  bool is_poisoned() const noexcept { return poisoned_.load(); }
  void clear_poison() noexcept { poisoned_.store(false); }

 private:
  bool try_take(Waiter &waiter) noexcept;
  // Queues the waiter; false when the mutex was free after all (then taken).
  bool enqueue(Waiter &waiter) noexcept;
  void wait_here(Waiter &waiter);
  void abandon(Waiter &waiter) noexcept;
  friend Guard;
  // Hands the mutex to the first waiter, or frees it.
  void unlock_held() noexcept;
  void append(Waiter &waiter) noexcept;

  std::mutex mutex_;
  std::condition_variable turn_;  // threads waiting for their turn
  bool held_ = false;
  Waiter *head_ = nullptr;
  Waiter *tail_ = nullptr;
  std::atomic<bool> poisoned_{false};
};

// co_await blocking_locked(mutex, job): the turn at the mutex, awaited without
// a thread, then the job on the blocking pool while the mutex is held.
// Nothing when the mutex is poisoned (the job does not run); a job that
// failed poisons it, as a holder that failed part-way does.
template <class F>
Task<std::optional<JobResult<std::invoke_result_t<F &>>>> blocking_locked(AsyncMutex &mutex,
                                                                          F job) {
  auto guard = co_await mutex.lock_async();
  if (guard.poisoned()) co_return std::nullopt;
  auto done = co_await blocking(std::move(job));
  if (done.is_failed()) guard.poison();
  co_return std::move(done);
}

}  // namespace ostrel::shell
