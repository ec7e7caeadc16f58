#include "shell/headless/main_queue.hpp"

#include <exception>

#include "support/log.hpp"

namespace ostrel::shell::headless {

int MainQueue::run(std::function<void()> first) {
  {
    std::lock_guard lock(mutex_);
    main_ = std::this_thread::get_id();
  }
  if (first) first();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (stopping_) break;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception &e) {
      log::error("shell::headless", "main-thread task failed: {}", e.what());
    } catch (...) {
      log::error("shell::headless", "main-thread task failed");
    }
    task = nullptr;
    lock.lock();
  }
  stopped_ = true;
  std::deque<std::function<void()>> dropped;
  dropped.swap(tasks_);
  lock.unlock();
  dropped.clear();
  return code_;
}

bool MainQueue::push(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void MainQueue::stop(int code) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    code_ = code;
  }
  wake_.notify_all();
}

bool MainQueue::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return main_ == std::this_thread::get_id();
}

bool MainQueue::stopped() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

}  // namespace ostrel::shell::headless
