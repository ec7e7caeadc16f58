#pragma once
// The async run time: detached tasks, a blocking pool whose jobs report
// success, failure or cancellation, and timers. Tasks and blocking jobs run on
// separate pools, so a task may wait for its own job without deadlock.

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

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
  };
  struct Cancelled {};

  static JobResult success(Value v) { return JobResult(std::move(v)); }
  static JobResult failed(std::string message) { return JobResult(Failed{std::move(message)}); }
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

 private:
  template <class U>
  explicit JobResult(U &&v) : data_(std::forward<U>(v)) {}
  std::variant<Value, Failed, Cancelled> data_;
};

// The handle of a blocking job; wait() blocks the caller (a task) until the job ends.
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
  struct Limits {
    std::size_t task_threads = 64;
    std::size_t blocking_threads = 128;
  };

  Runtime();
  explicit Runtime(Limits limits);
  ~Runtime();
  Runtime(const Runtime &) = delete;
  Runtime &operator=(const Runtime &) = delete;

  // Runs the task detached on the task pool. Nothing keeps a handle on it; a
  // task that throws is logged. After shutdown the task is dropped unrun.
  void spawn(std::function<void()> task);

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
  TimerHandle after(std::chrono::steady_clock::duration delay, std::function<void()> fn);

  // Sleeps the calling task.
  static void sleep(std::chrono::steady_clock::duration delay);

  // Stops timers, drops queued work and joins the workers. Idempotent.
  void shutdown();

 private:
  struct Timers;
  ThreadPool tasks_;
  ThreadPool blocking_;
  std::unique_ptr<Timers> timers_;
};

}  // namespace ostrel::shell
