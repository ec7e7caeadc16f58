#pragma once
// The headless main thread: a task queue drained by the thread that runs it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ostrel::shell::headless {

class MainQueue {
 public:
  // Drains tasks on the calling thread until stop(); returns the stop code.
  // Tasks left when it stops are dropped unrun.
  int run(std::function<void()> first);
  // False once the queue has stopped.
  bool push(std::function<void()> task);
  void stop(int code);
  bool on_main_thread() const;
  bool stopped() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::thread::id main_;
  bool stopping_ = false;
  bool stopped_ = false;
  int code_ = 0;
};

}  // namespace ostrel::shell::headless
