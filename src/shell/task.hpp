#pragma once
// Tasks of the async run time as C++ coroutines. A task starts when it is
// awaited or spawned and continues its awaiter when it ends. Whenever it
// awaits a blocking job, a timer or a lock it gives its thread back, and it
// continues on the run time's task pool once the result is there:
//
//   shell::Task<Result<Listing>> list(std::string dir) {
//     auto read = shell::blocking([dir] { return read_listing(dir); });
//     auto job = co_await std::move(read);
//     if (!job.ok()) co_return fail("listing task failed");
//     co_return std::move(job.value());
//   }
//
// A task spawned on a run time, and every task it awaits, runs there. A task
// run with run_inline() has no run time: whatever it awaits completes on the
// calling thread (a blocking job runs right there, a lock is waited for), which
// is how code that already runs inside a blocking job calls a task. A task
// made of blocking steps that also waits for locks or timers runs in
// on_blocking_pool() (shell/runtime.hpp): its steps run on the blocking pool
// and its waits hold no thread.
//
// Never write a lambda or a braced temporary inside a co_await expression:
// g++ 12 destroys such a temporary twice. Make the awaitable first, then
// await it by name, as above:
//
//   auto job = call.blocking([path] { return read(path); }, kFailed);  // not in co_await
//   co_return reply(co_await std::move(job));

#include <coroutine>
#include <cstdlib>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace ostrel::shell {

class Runtime;

namespace detail {

struct PromiseBase {
  Runtime *runtime = nullptr;  // null: every await completes on the calling thread
  // Runs on the blocking pool (shell::on_blocking_pool): a job it awaits runs
  // right here, and a timer or a lock continues it on the blocking pool.
  bool on_blocking = false;
  std::coroutine_handle<> continuation;
  std::exception_ptr error;

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> done) noexcept {
      if (auto next = done.promise().continuation) return next;
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

// The run time of the awaiting coroutine; null when it runs inline.
template <class P>
Runtime *runtime_of(std::coroutine_handle<P> awaiting) noexcept {
  return static_cast<PromiseBase &>(awaiting.promise()).runtime;
}

template <class P>
bool on_blocking_of(std::coroutine_handle<P> awaiting) noexcept {
  return static_cast<PromiseBase &>(awaiting.promise()).on_blocking;
}

template <class T>
struct ValuePromise : PromiseBase {
  std::optional<T> value;
  template <class U = T>
  void return_value(U &&v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct ValuePromise<void> : PromiseBase {
  void return_void() noexcept {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::ValuePromise<T> {
    Task get_return_object() noexcept {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task &&other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task &operator=(Task &&other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task &) = delete;
  Task &operator=(const Task &) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  // Awaiting a task runs it on the awaiter's run time.
  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) noexcept {
    handle_.promise().runtime = detail::runtime_of(awaiting);
    handle_.promise().on_blocking = detail::on_blocking_of(awaiting);
    handle_.promise().continuation = awaiting;
    return handle_;
  }
  T await_resume() { return handle_.promise().take(); }

 private:
  template <class U>
  friend U run_inline(Task<U> task);
  friend class Runtime;
  explicit Task(Handle handle) noexcept : handle_(handle) {}
  Handle release() noexcept { return std::exchange(handle_, {}); }

  Handle handle_;
};

// Runs the task to its end on this thread, without a run time: every job it
// awaits runs here and every lock is waited for here. For code inside a
// blocking job (where waiting is the job's own work) and for tests.
template <class T>
T run_inline(Task<T> task) {
  auto handle = task.handle_;
  handle.promise().runtime = nullptr;
  handle.promise().on_blocking = false;
  handle.resume();
  // Every awaitable completes inline without a run time; anything else is a bug.
  if (!handle.done()) std::abort();
  return handle.promise().take();
}

}  // namespace ostrel::shell
