#pragma once
// A program of the build run to its end, as a person starting it would see
// it end: its exit code and standard error.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace ostrel::testlib {

// The exit code (-1 when the program did not end by `deadline`, a bound on a
// hang; it is then killed) and what it wrote to standard error.
inline std::pair<int, std::string> run_to_end(const std::filesystem::path &program,
                                              std::vector<std::string> args,
                                              std::chrono::seconds deadline = std::chrono::seconds(60)) {
  platform::SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  o.stderr_mode = platform::Stdio::pipe;
  o.kill_on_drop = true;
  auto child = platform::spawn(o);
  if (!child) return {-1, child.error()};
  const auto err = child->take_stderr();
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::string text;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{err.get(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(err.get(), buffer, sizeof buffer);
    if (n <= 0) break;  // the program has ended
    text.append(buffer, static_cast<std::size_t>(n));
  }
  const auto left = std::max(until - std::chrono::steady_clock::now(),
                             std::chrono::steady_clock::duration::zero());
  auto status = child->wait_for(left);
  if (!status || !*status || !(*status)->code()) return {-1, text};
  return {*(*status)->code(), text};
}

}  // namespace ostrel::testlib
