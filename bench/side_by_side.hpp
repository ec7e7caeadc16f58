#pragma once
// What the side-by-side benchmarks share: the machine's load beside every
// figure, medians, the median of pairwise ratios (each pair run back to back,
// so a change in the load moves both of a pair alike), reading a child's
// report lines, and waiting for a child's whole process group to be gone
// before the next run starts.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::bench {

using Clock = std::chrono::steady_clock;

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

inline void print_load(const char *when) {
  std::printf("load average %s: %s (%u processors)\n", when, load_average().c_str(),
              std::thread::hardware_concurrency());
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The value below which `fraction` of the values lie (nearest rank).
inline double quantile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

// ours[i] / theirs[i] for each pair.
inline std::vector<double> pairwise_ratios(const std::vector<double> &ours,
                                           const std::vector<double> &theirs) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    if (theirs[i] > 0) ratios.push_back(ours[i] / theirs[i]);
  return ratios;
}

// "1.03x (quartiles 0.99x to 1.06x, 30 pairs)"
inline std::string ratio_text(const std::vector<double> &ratios) {
  char text[128];
  std::snprintf(text, sizeof text, "%.3fx (quartiles %.3fx to %.3fx, %zu pairs)", median(ratios),
                quantile(ratios, 0.25), quantile(ratios, 0.75), ratios.size());
  return text;
}

// The next line of a child's output, or none by the deadline.
inline std::optional<std::string> read_line(int fd, Clock::time_point deadline,
                                            std::string &buffer) {
  while (true) {
    if (auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Waits until no process of the group the benchmark started is left (the web
// and network processes of a run outlive their host by a moment), so that one
// run's exit does not load the next one's start.
inline bool wait_group_gone(pid_t group, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (::killpg(group, 0) == 0 || errno != ESRCH) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ostrel::bench
