#pragma once
// The stop request of the work a thread runs. The run time's workers run every
// task and job inside their run time's scope, so long work deep in a job (a
// transfer, the wait for a child program) ends when the application quits
// without a token being handed down through every call.

#include <stop_token>

namespace ostrel::support {

// The token of the innermost scope on this thread; outside any scope, one
// that is never stopped.
std::stop_token current_stop_token() noexcept;
inline bool stop_requested() noexcept { return current_stop_token().stop_requested(); }

// Makes `token` the current one until the scope ends.
class StopScope {
 public:
  explicit StopScope(std::stop_token token) noexcept;
  ~StopScope();
  StopScope(const StopScope &) = delete;
  StopScope &operator=(const StopScope &) = delete;

 private:
  std::stop_token previous_;
};

}  // namespace ostrel::support
