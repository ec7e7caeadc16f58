#pragma once
// A pool of worker threads that grows on demand up to a limit. Its shutdown
// drops what is queued and waits for the running jobs only up to a deadline,
// so one job that does not end cannot hold up the process's exit.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace ostrel::shell {

class ThreadPool {
 public:
  using Job = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  ThreadPool(std::string name, std::size_t max_threads);
  // Runs `hook` on a worker once the pool has done some work and then been
  // quiet for `delay` (the hook hands memory back after a burst). Every job
  // runs with `stop` as its thread's current stop token.
  ThreadPool(std::string name, std::size_t max_threads, std::function<void()> idle_hook,
             std::chrono::milliseconds delay, std::stop_token stop = {});
  ~ThreadPool();
  ThreadPool(const ThreadPool &) = delete;
  ThreadPool &operator=(const ThreadPool &) = delete;

  // False once the pool is shut down (the job is destroyed unrun).
  bool submit(Job job);
  // Stops taking work, drops what is queued (destroyed unrun), and waits for
  // the running jobs until `deadline`. False when some were still running
  // then: their threads are left to finish on their own. Idempotent; a later
  // call answers as the first did.
  bool shutdown(Clock::time_point deadline = Clock::time_point::max());
  std::size_t thread_count() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the workers, so one left running stays safe
};

}  // namespace ostrel::shell
