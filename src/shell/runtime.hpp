#pragma once
// The async run time: tasks (coroutines, shell/task.hpp) on a task pool, a
// blocking pool whose jobs report success, failure or cancellation, and
// timers. A task that awaits a job, a timer or a lock holds no thread while it
// waits, so slow work in one command never delays another.
//
// At quit the run time stops: work not yet started is dropped, running work
// is asked to stop through the run time's stop token (every task and job runs
// with it as its thread's current token, support/stop_scope.hpp), and the
// pools wait for what still runs only up to a bound.

#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <type_traits>
#include <variant>

#include "shell/task.hpp"
#include "shell/thread_pool.hpp"

namespace ostrel::shell {

// The outcome of one blocking job: its value, a failure (the job threw) or a
// cancellation (the job never ran because the run time shut down).
template <class T>
class JobResult {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  struct Failed {
    std::string message;
    std::exception_ptr exception;  // what the job threw, when it ran in this process
  };
  struct Cancelled {};

  static JobResult success(Value v) { return JobResult(std::move(v)); }
  static JobResult failed(std::string message, std::exception_ptr exception = {}) {
    return JobResult(Failed{std::move(message), std::move(exception)});
  }
  static JobResult cancelled() { return JobResult(Cancelled{}); }

  bool ok() const { return data_.index() == 0; }
  bool is_failed() const { return data_.index() == 1; }
  bool is_cancelled() const { return data_.index() == 2; }
  Value &value() { return std::get<0>(data_); }
  // A description of the failure or cancellation; empty for a success.
  std::string error() const {
    if (is_failed()) return std::get<1>(data_).message;
    if (is_cancelled()) return "task was cancelled";
    return {};
  }
  // The value; a failure throws what the job threw, a cancellation a runtime_error.
  Value take() {
    if (is_failed() && std::get<1>(data_).exception)
      std::rethrow_exception(std::get<1>(data_).exception);
    if (!ok()) throw std::runtime_error(error());
    return std::move(std::get<0>(data_));
  }

 private:
  template <class U>
  explicit JobResult(U &&v) : data_(std::forward<U>(v)) {}
  std::variant<Value, Failed, Cancelled> data_;
};

namespace detail {
// Runs the job, turning what it throws into a failure.
template <class F>
auto run_job(F &job) noexcept -> JobResult<std::invoke_result_t<F &>> {
  using T = std::invoke_result_t<F &>;
  try {
    if constexpr (std::is_void_v<T>) {
      job();
      return JobResult<T>::success({});
    } else {
      return JobResult<T>::success(job());
    }
  } catch (const std::exception &e) {
    return JobResult<T>::failed(e.what(), std::current_exception());
  } catch (...) {
    return JobResult<T>::failed("unknown exception", std::current_exception());
  }
}
}  // namespace detail

// The handle of a blocking job started with spawn_blocking. wait() blocks the
// calling thread, so it is only for threads outside the pools (tests); a task
// awaits shell::blocking() instead.
template <class T>
class BlockingHandle {
 public:
  explicit BlockingHandle(std::future<T> future) : future_(std::move(future)) {}

  JobResult<T> wait() {
    try {
      if constexpr (std::is_void_v<T>) {
        future_.get();
        return JobResult<T>::success({});
      } else {
        return JobResult<T>::success(future_.get());
      }
    } catch (const std::future_error &e) {
      if (e.code() == std::future_errc::broken_promise) return JobResult<T>::cancelled();
      return JobResult<T>::failed(e.what());
    } catch (const std::exception &e) {
      return JobResult<T>::failed(e.what());
    } catch (...) {
      return JobResult<T>::failed("unknown exception");
    }
  }

  // Whether the job ended within the time-out (wait() then does not block).
  template <class Rep, class Period>
  bool ready_within(std::chrono::duration<Rep, Period> timeout) const {
    return future_.wait_for(timeout) == std::future_status::ready;
  }

 private:
  std::future<T> future_;
};

// A scheduled timer; cancel() prevents a run that has not started.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<std::atomic<int>> state) : state_(std::move(state)) {}
  // True when the call stopped the function from running.
  bool cancel();

 private:
  std::shared_ptr<std::atomic<int>> state_;
};

class Runtime {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::size_t task_threads = 64;
    std::size_t blocking_threads = 128;
    // How long the shutdown waits for running work once it was asked to stop.
    std::chrono::milliseconds stop_bound{1500};
  };

  Runtime();
  explicit Runtime(Limits limits);
  ~Runtime();
  Runtime(const Runtime &) = delete;
  Runtime &operator=(const Runtime &) = delete;

  // Runs the task detached on the task pool. Nothing keeps a handle on it; a
  // task that throws is logged. After shutdown the task is dropped unrun.
  void spawn(std::function<void()> task);
  // Runs the coroutine detached on the task pool, with this run time as the
  // run time of everything it awaits. A task still waiting at shutdown is
  // destroyed there (its locals' destructors run); one spawned after the
  // shutdown is destroyed unrun.
  void spawn(Task<void> task);

  // Runs the coroutine on this run time and waits for its result: for threads
  // outside the pools (tests, the main thread), never for a task or a job.
  // Throws std::future_error when the task was dropped at shutdown.
  template <class T>
  T block_on(Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    spawn(deliver(std::move(task), promise));
    promise.reset();
    return future.get();
  }

  // Starts a job on the blocking pool that nobody waits for (or a thread
  // outside the pools waits for, through the handle).
  template <class F>
  auto spawn_blocking(F job) -> BlockingHandle<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    auto packaged = std::make_shared<std::packaged_task<T()>>(std::move(job));
    BlockingHandle<T> handle(packaged->get_future());
    // A job dropped unrun destroys the packaged task: its handle sees a cancellation.
    blocking_.submit([packaged] { (*packaged)(); });
    return handle;
  }

  // Runs fn on the task pool after the delay.
  TimerHandle after(Clock::duration delay, std::function<void()> fn);

  // Asks running work to stop: the stop token of every task and job is
  // stopped. Nothing else changes until shutdown.
  void request_stop() noexcept { stop_.request_stop(); }
  std::stop_token stop_token() const noexcept { return stop_.get_token(); }

  // Stops the run time: asks running work to stop, stops the timers, drops
  // queued work and waits for the running work up to the stop bound; then
  // destroys the tasks that are still waiting. False when work was still
  // running at the bound: its threads were left running. Idempotent.
  bool shutdown();

  // --- For the awaitables below. ---
  // Continues the coroutine on the task pool (or on the blocking pool for a
  // task in on_blocking_pool); after shutdown it stays suspended until the
  // shutdown destroys it.
  void resume_later(std::coroutine_handle<> handle, bool on_blocking = false) noexcept;
  // False when the blocking pool no longer takes work (the job is destroyed unrun).
  bool submit_blocking(std::function<void()> job) { return blocking_.submit(std::move(job)); }

 private:
  struct Timers;
  struct Root;

  template <class T>
  static Task<void> deliver(Task<T> task, std::shared_ptr<std::promise<T>> promise) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        promise->set_value();
      } else {
        promise->set_value(co_await std::move(task));
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  }
  static Root run_root(Task<void> task);
  void root_ended(std::coroutine_handle<> root) noexcept;
  void destroy_waiting_tasks() noexcept;

  const Limits limits_;
  std::stop_source stop_;
  ThreadPool tasks_;
  ThreadPool blocking_;
  std::unique_ptr<Timers> timers_;

  std::mutex roots_mutex_;
  std::set<void *> roots_;  // the spawned coroutines that have not ended
  bool roots_closed_ = false;
  std::once_flag shutdown_once_;
  bool shut_down_cleanly_ = true;
};

namespace detail {

// Resumes the awaiting coroutine on its run time once, when the last copy of
// the pool job that holds it goes (after the job ran, or dropped unrun).
class Resumption {
 public:
  template <class P>
  explicit Resumption(std::coroutine_handle<P> handle) noexcept
      : runtime_(runtime_of(handle)), handle_(handle), on_blocking_(on_blocking_of(handle)) {}
  Resumption(const Resumption &) = delete;
  Resumption &operator=(const Resumption &) = delete;
  ~Resumption() { runtime_->resume_later(handle_, on_blocking_); }

 private:
  Runtime *runtime_;
  std::coroutine_handle<> handle_;
  bool on_blocking_;
};

template <class F>
class BlockingAwaiter {
 public:
  using T = std::invoke_result_t<F &>;
  explicit BlockingAwaiter(F job) : job_(std::move(job)) {}
  // Movable until awaited (co_await of a named awaiter may move it first).
  BlockingAwaiter(BlockingAwaiter &&other) noexcept(std::is_nothrow_move_constructible_v<F>)
      : job_(std::move(other.job_)) {}
  BlockingAwaiter &operator=(const BlockingAwaiter &) = delete;

  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> awaiting) {
    Runtime *runtime = runtime_of(awaiting);
    // Without a run time, or already on the blocking pool, the job is this thread's work.
    if (runtime == nullptr || on_blocking_of(awaiting)) {
      result_.emplace(run_job(job_));
      return false;
    }
    auto resumption = std::make_shared<Resumption>(awaiting);
    // Nothing of this awaiter may be touched once the job is submitted: the
    // coroutine can be running again on another thread.
    runtime->submit_blocking(
        [this, resumption = std::move(resumption)] { result_.emplace(run_job(job_)); });
    return true;
  }
  JobResult<T> await_resume() {
    if (!result_) return JobResult<T>::cancelled();
    return std::move(*result_);
  }

 private:
  F job_;
  std::optional<JobResult<T>> result_;
};

class SleepAwaiter {
 public:
  explicit SleepAwaiter(Runtime::Clock::duration delay) : delay_(delay) {}
  SleepAwaiter(SleepAwaiter &&other) noexcept : delay_(other.delay_) {}
  SleepAwaiter &operator=(const SleepAwaiter &) = delete;

  bool await_ready() const noexcept { return delay_ <= Runtime::Clock::duration::zero(); }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> awaiting) {
    Runtime *runtime = runtime_of(awaiting);
    if (runtime == nullptr) {
      elapsed_ = sleep_here(delay_);
      return false;
    }
    auto resumption = std::make_shared<Resumption>(awaiting);
    runtime->after(delay_, [this, resumption = std::move(resumption)] { elapsed_ = true; });
    return true;
  }
  bool await_resume() const noexcept {
    return elapsed_ || delay_ <= Runtime::Clock::duration::zero();
  }

 private:
  // Sleeps this thread, ending early when its current stop token is stopped.
  static bool sleep_here(Runtime::Clock::duration delay);

  Runtime::Clock::duration delay_;
  bool elapsed_ = false;
};

// Moves the awaiting task to the blocking pool or to the task pool; gives
// where it was, to move it back.
class PoolSwitch {
 public:
  explicit PoolSwitch(bool to_blocking) noexcept : to_blocking_(to_blocking) {}
  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> awaiting) noexcept {
    Runtime *runtime = runtime_of(awaiting);
    auto &promise = static_cast<PromiseBase &>(awaiting.promise());
    was_on_blocking_ = promise.on_blocking;
    if (runtime == nullptr || promise.on_blocking == to_blocking_) return false;
    promise.on_blocking = to_blocking_;
    runtime->resume_later(awaiting, to_blocking_);
    return true;
  }
  bool await_resume() const noexcept { return was_on_blocking_; }

 private:
  bool to_blocking_;
  bool was_on_blocking_ = false;
};

}  // namespace detail

// co_await on_blocking_pool(task): runs a task made of blocking steps on the
// blocking pool, where it does its blocking work as a job would, while each
// lock or timer it awaits gives the thread back (a job holds its thread until
// it ends). The awaiter continues where it ran. Run inline, it is the task.
template <class T>
Task<T> on_blocking_pool(Task<T> task) {
  auto to_blocking = detail::PoolSwitch(true);
  const bool was_on_blocking = co_await to_blocking;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      value.emplace();
    } else {
      value.emplace(co_await std::move(task));
    }
  } catch (...) {
    error = std::current_exception();
  }
  auto back = detail::PoolSwitch(was_on_blocking);
  co_await back;
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

// co_await blocking(job): runs the job on the blocking pool and gives its
// JobResult. A task without a run time runs the job on its own thread.
template <class F>
detail::BlockingAwaiter<F> blocking(F job) {
  return detail::BlockingAwaiter<F>(std::move(job));
}

// co_await offload(work): a task's blocking work (the network, a child
// program, a person's answer) runs on the blocking pool, so that the task
// holds no thread meanwhile; to the task it is as if the work had run in it:
// the value is the work's, and what the work throws is thrown in the task (a
// job dropped at shutdown throws std::runtime_error).
template <class F>
Task<std::invoke_result_t<F &>> offload(F work) {
  auto job = co_await blocking(std::move(work));
  if constexpr (std::is_void_v<std::invoke_result_t<F &>>) {
    job.take();
  } else {
    co_return job.take();
  }
}

// co_await sleep_for(delay): true once the delay has passed; false when the
// run time stopped first (its timers are dropped at shutdown).
inline detail::SleepAwaiter sleep_for(Runtime::Clock::duration delay) {
  return detail::SleepAwaiter(delay);
}

}  // namespace ostrel::shell
