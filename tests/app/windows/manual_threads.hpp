#pragma once
// Delay threads stepped by hand on a virtual clock: a spawned step waits until
// the test runs it (on the test's thread); the step that comes due first runs
// first, and the clock moves on to its time.

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "app/windows/fullscreen_close.hpp"

namespace ostrel::testing_events {

class ManualThreads : public app_lib::DelayThreads {
 public:
  void spawn(std::chrono::nanoseconds delay, std::function<void()> body) override {
    std::lock_guard lock(mutex_);
    pending_.push_back({delay, now_ + delay, std::move(body)});
  }

  // The virtual time: the due time of the last step run.
  std::chrono::nanoseconds now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }

  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

  // The delays of the waiting steps, oldest first.
  std::vector<std::chrono::nanoseconds> delays() const {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::nanoseconds> out;
    for (const auto &step : pending_) out.push_back(step.delay);
    return out;
  }

  // Runs the step that comes due first (of equal ones the oldest); returns its delay.
  std::chrono::nanoseconds run_next() {
    Step step;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) throw std::logic_error("no delay step is waiting");
      auto first = pending_.begin();
      for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (it->due < first->due) first = it;
      step = std::move(*first);
      pending_.erase(first);
      now_ = step.due;
    }
    step.body();
    return step.delay;
  }

 private:
  struct Step {
    std::chrono::nanoseconds delay{0};
    std::chrono::nanoseconds due{0};
    std::function<void()> body;
  };
  mutable std::mutex mutex_;
  std::chrono::nanoseconds now_{0};
  std::deque<Step> pending_;
};

}  // namespace ostrel::testing_events
