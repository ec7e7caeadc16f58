#include "shell/thread_pool.hpp"

#include <exception>

#include "support/log.hpp"

namespace ostrel::shell {

ThreadPool::ThreadPool(std::string name, std::size_t max_threads)
    : ThreadPool(std::move(name), max_threads, {}, {}) {}

ThreadPool::ThreadPool(std::string name, std::size_t max_threads, std::function<void()> idle_hook,
                       std::chrono::milliseconds delay)
    : name_(std::move(name)),
      max_threads_(max_threads == 0 ? 1 : max_threads),
      idle_hook_(std::move(idle_hook)),
      idle_delay_(delay) {}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::submit(Job job) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    job = nullptr;  // destroyed outside the lock; its destructor may answer a request
    return false;
  }
  queue_.push_back(std::move(job));
  if (idle_ < queue_.size() && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { work(); });
  } else {
    wake_.notify_one();
  }
  return true;
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return stopping_ || !queue_.empty(); };
  for (;;) {
    ++idle_;
    // The last worker to fall idle after some work runs the hook once the
    // pool has stayed quiet for the delay.
    while (idle_hook_ && worked_ && idle_ == threads_.size() && !ready()) {
      if (wake_.wait_for(lock, idle_delay_, ready)) break;
      if (!worked_ || idle_ != threads_.size()) break;
      worked_ = false;
      lock.unlock();
      guarded_hook();
      lock.lock();
    }
    wake_.wait(lock, ready);
    --idle_;
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception &e) {
      log::error("shell::runtime", "a {} job failed: {}", name_, e.what());
    } catch (...) {
      log::error("shell::runtime", "a {} job failed", name_);
    }
    job = nullptr;
    lock.lock();
    worked_ = true;
  }
}

void ThreadPool::guarded_hook() {
  try {
    idle_hook_();
  } catch (...) {
    log::error("shell::runtime", "the idle hook of the {} pool failed", name_);
  }
}

void ThreadPool::shutdown() {
  std::deque<Job> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
  }
  wake_.notify_all();
  dropped.clear();
  for (auto &t : threads)
    if (t.get_id() == std::this_thread::get_id())
      t.detach();  // shut down from one of its own jobs
    else
      t.join();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace ostrel::shell
