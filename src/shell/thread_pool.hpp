#pragma once
// A pool of worker threads that grows on demand up to a limit, so work that
// blocks (a task waiting for its blocking job) does not starve the queue.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::shell {

class ThreadPool {
 public:
  using Job = std::function<void()>;

  ThreadPool(std::string name, std::size_t max_threads);
  // Runs `hook` on a worker once the pool has done some work and then been
  // quiet for `delay` (the hook hands memory back after a burst).
  ThreadPool(std::string name, std::size_t max_threads, std::function<void()> idle_hook,
             std::chrono::milliseconds delay);
  ~ThreadPool();
  ThreadPool(const ThreadPool &) = delete;
  ThreadPool &operator=(const ThreadPool &) = delete;

  // False once the pool is shut down (the job is destroyed unrun).
  bool submit(Job job);
  // Stops taking work, drops what is queued (unrun), and joins the workers
  // after their current job.
  void shutdown();
  std::size_t thread_count() const;

 private:
  void work();
  void guarded_hook();

  const std::string name_;
  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  const std::function<void()> idle_hook_;
  const std::chrono::milliseconds idle_delay_{0};
  bool worked_ = false;  // a job ended since the hook last ran
};

}  // namespace ostrel::shell
