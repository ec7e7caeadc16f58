/*
 * Swaps the log sink for one that copies each line into a vector, and puts the former sink back on
 * destruction. One mutex guards the vector, so other threads may log while a test reads.
 */
#include "testlib/log_capture.hpp"

#include <algorithm>

namespace ostrel::testlib {

LogCapture::LogCapture() {
  previous_ = log::set_sink([this](log::Level level, std::string_view target, std::string_view msg) {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(target), std::string(msg)});
  });
}

LogCapture::~LogCapture() { log::set_sink(std::move(previous_)); }

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::messages(log::Level level) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto &l : lines_)
    if (l.level == level) out.push_back(l.message);
  return out;
}

// Holds no lock here, since messages() takes the non-recursive mutex itself.
bool LogCapture::contains(log::Level level, const std::string &message) const {
  auto m = messages(level);
  return std::find(m.begin(), m.end(), message) != m.end();
}

}  // namespace ostrel::testlib
