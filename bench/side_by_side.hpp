#pragma once
// What the side-by-side benchmarks share: the machine's load beside every
// figure, medians, the median of pairwise ratios (each pair run back to back,
// so a change in the load moves both of a pair alike), reading a child's
// report lines, waiting for a child's whole process group to be gone
// before the next run starts, and pinning the runs to a set of processors.

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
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

// "8-14" for the processors in `set`, runs joined by commas.
inline std::string cpu_list(const cpu_set_t &set) {
  std::string out;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    int last = cpu;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    if (!out.empty()) out += ",";
    out += std::to_string(cpu);
    if (last > cpu) out += "-" + std::to_string(last);
    cpu = last;
  }
  return out;
}

// Pins this process, and with it every program it starts, to `list` ("8-14",
// "0,2,4-6"); with none, to the upper half of the processors it may use,
// unless it was started pinned already. Both programs of a pair then run on
// the same processors, and the machine's other work lands on them less often.
// The processors used, or the reason none could be set.
inline std::string pin_cpus(const char *list) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return "unknown processors";
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  if (list != nullptr) {
    std::stringstream runs(list);
    for (std::string run; std::getline(runs, run, ',');) {
      // "N" or "N-M", nothing else: a list that does not read pins nothing.
      int first = -1, last = -1, used = 0;
      const bool range = std::sscanf(run.c_str(), "%d-%d%n", &first, &last, &used) == 2;
      if (!range && std::sscanf(run.c_str(), "%d%n", &first, &used) == 1) last = first;
      if (used != static_cast<int>(run.size()) || first < 0 || last < first)
        return "processors " + cpu_list(allowed) + " (" + list + " is not a list of processors)";
      for (int cpu = first; cpu <= last && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &chosen);
    }
    CPU_AND(&chosen, &chosen, &allowed);
    if (CPU_COUNT(&chosen) == 0)
      return "processors " + cpu_list(allowed) + " (" + list + " is none of them)";
  } else {
    const int count = CPU_COUNT(&allowed);
    if (count < ::sysconf(_SC_NPROCESSORS_ONLN) || count < 4)
      return "processors " + cpu_list(allowed);
    for (int cpu = CPU_SETSIZE - 1, taken = 0; cpu >= 0 && taken < count / 2; --cpu)
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &chosen);
        ++taken;
      }
  }
  if (::sched_setaffinity(0, sizeof chosen, &chosen) != 0) return "processors " + cpu_list(allowed);
  return "processors " + cpu_list(chosen);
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
