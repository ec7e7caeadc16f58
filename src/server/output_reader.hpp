#pragma once
// The reader of the bootstrap program's standard output, on a thread of its
// own. It stops at end of file, at its byte limit, or when asked to: then it
// takes what is already in the pipe and ends, so a server that keeps the
// pipe open after the bootstrap exited cannot hold the host.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "support/result.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::veltan_server {

class OutputReader {
 public:
  // Reads at most `limit` bytes from `pipe`; the reader owns and closes it.
  OutputReader(support::UniqueFd pipe, std::size_t limit);
  ~OutputReader();  // asks the thread to stop and joins it
  OutputReader(const OutputReader &) = delete;
  OutputReader &operator=(const OutputReader &) = delete;

  // Whether the reader finished (end of file, limit or error) by `until`.
  bool wait_until(std::chrono::steady_clock::time_point until);
  // Drain what is buffered, then finish; joins the thread.
  void stop();
  // Joins, then gives the bytes or the read error.
  Result<std::string> finish();

 private:
  void run();

  support::UniqueFd pipe_;
  support::UniqueFd wake_;  // eventfd: a stop request
  std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::string bytes_;
  std::string error_;
  std::thread thread_;
};

}  // namespace ostrel::veltan_server
