#pragma once
// What the scripted dialogs and launcher were asked: the latest requests and
// how many there were in all. Only the latest are kept, so a long run does
// not grow without bound; the count still tells a client whether one came.

#include <cstddef>
#include <deque>
#include <vector>

#include "shell/types.hpp"

namespace ostrel::shell::headless {

class RequestHistory {
 public:
  static constexpr std::size_t kKept = 64;

  void add(Json request) {
    if (kept_.size() == kKept) kept_.pop_front();
    kept_.push_back(std::move(request));
    ++total_;
  }
  // The latest kKept requests, oldest first.
  std::vector<Json> latest() const { return {kept_.begin(), kept_.end()}; }
  std::size_t total() const { return total_; }

 private:
  std::deque<Json> kept_;
  std::size_t total_ = 0;
};

}  // namespace ostrel::shell::headless
