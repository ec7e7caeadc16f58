/*
 * Reads a thread's state and its voluntary context switches from the kernel, so that a test can
 * see whether a thread has blocked. The id from current_thread_id() lets another thread look it up
 * under /proc/self/task.
 */
#include "testlib/thread_probe.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace ostrel::testlib {

pid_t current_thread_id() { return ::gettid(); }

long voluntary_switches() {
  rusage usage{};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return -1;
  return usage.ru_nvcsw;
}

long voluntary_switches(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  // Matched at the start of the line, so "nonvoluntary_ctxt_switches:" does not count.
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

bool thread_sleeping(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "pid (comm) S ...": the name may hold spaces and parentheses, so the
  // state follows the last ")".
  const auto close = stat.rfind(')');
  // In "7 (a) b) S 1" the last ")" is at 7 and the state at 9. A thread that is gone leaves the
  // text empty, which gives false.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

bool wait_until_sleeping(pid_t tid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!thread_sleeping(tid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace ostrel::testlib
