/*
 * Reads memory counts from /proc/self/status and resets the peak through /proc/self/clear_refs; a
 * missing count or a failed reset becomes a test failure.
 */
#include "testlib/peak_memory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace ostrel::testlib {
namespace {

// The kernel counts in kB: "VmRSS:  2048 kB" gives 2048 * 1024 = 2097152, as stoull skips the
// blanks and stops at the unit.
std::size_t status_bytes(const std::string &key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  ADD_FAILURE() << "no " << key << " in /proc/self/status";
  return 0;
}

}  // namespace

bool memory_is_measurable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#else
  return true;
#endif
}

void reset_peak_memory() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  if (!out) ADD_FAILURE() << "cannot reset the peak of resident memory";
}

std::size_t resident_bytes() { return status_bytes("VmRSS"); }
std::size_t peak_resident_bytes() { return status_bytes("VmHWM"); }

}  // namespace ostrel::testlib
