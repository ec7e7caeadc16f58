#pragma once
// The one logging entry point of the host. Every module logs with its target
// (the module path, e.g. "app_lib::network_proxy"). Where lines go is decided
// by whoever installs a sink: the log facility at start-up, or a test.

#include <fmt/format.h>

#include <functional>
#include <string_view>

namespace ostrel::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

std::string_view level_name(Level level);  // "TRACE", "DEBUG", "INFO", "WARN", "ERROR"

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Replaces the process-wide sink; an empty sink drops every line. Returns the previous one.
Sink set_sink(Sink sink);

void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args &&...args) {
  write(Level::Trace, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args &&...args) {
  write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args &&...args) {
  write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args &&...args) {
  write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args &&...args) {
  write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace ostrel::log
