#pragma once
// Captures every log line while alive, for tests that check exact log texts.

#include <mutex>
#include <string>
#include <vector>

#include "support/log.hpp"

namespace ostrel::testlib {

struct LogLine {
  log::Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<LogLine> lines() const;
  // The messages of one level, in order.
  std::vector<std::string> messages(log::Level level) const;
  bool contains(log::Level level, const std::string &message) const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
  log::Sink previous_;
};

}  // namespace ostrel::testlib
