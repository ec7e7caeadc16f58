/*
 * Keeps one process-wide sink behind a mutex and hands each log line to it.
 */
#include "support/log.hpp"

#include <memory>
#include <mutex>

namespace ostrel::log {
namespace {

std::mutex &sink_mutex() {
  static std::mutex m;
  return m;
}

// Shared so a line being written survives a concurrent set_sink.
std::shared_ptr<const Sink> &current() {
  // Null until set_sink installs a sink; read or replace it only with sink_mutex() held.
  static std::shared_ptr<const Sink> sink;
  return sink;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

Sink set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  Sink previous = current() ? *current() : Sink{};
  current() = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  return previous;
}

void write(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = current();
  }
  // Called after the lock is released, so a sink may itself log or call set_sink without
  // deadlocking. Calls from several threads can overlap.
  if (sink) (*sink)(level, target, message);
}

}  // namespace ostrel::log
