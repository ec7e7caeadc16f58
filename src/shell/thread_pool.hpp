#pragma once
// A pool of worker threads that grows on demand up to a limit, so work that
// blocks (a task waiting for its blocking job) does not starve the queue.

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

  const std::string name_;
  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace ostrel::shell
