#pragma once
// Telling a recorded process from a different one that got its pid, or from
// none at all. Linux: the start time comes from /proc/<pid>/stat (clock ticks
// since boot) plus the boot time, which is read once per process, so a step
// of the wall clock does not change a marker; the executable from
// /proc/<pid>/exe and the command line from /proc/<pid>/cmdline.
//
// All calls block (sleeps, /proc reads); run them on the blocking pool.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace ostrel::process_identity {

enum class Match { same, different, gone };

// Where process facts come from: the boot time reader and /proc. Tests inject
// a reader to play a clock step; the first successful reading is kept.
class ProcessInspector {
 public:
  using BootTimeReader = std::function<Result<std::int64_t>()>;

  explicit ProcessInspector(BootTimeReader read_boot_time,
                            std::filesystem::path proc_root = "/proc");
  // /proc with the kernel's boot time (btime of /proc/stat).
  static ProcessInspector &system();

  // Seconds since 1970 at boot, as first read.
  Result<std::int64_t> boot_time();
  const std::filesystem::path &proc_root() const { return proc_root_; }

 private:
  BootTimeReader read_boot_time_;
  std::filesystem::path proc_root_;
  std::mutex mutex_;
  std::optional<std::int64_t> boot_time_;
};

// btime of <proc_root>/stat.
Result<std::int64_t> read_boot_time(const std::filesystem::path &proc_root = "/proc");

struct ProcessIdentity {
  std::string start_marker;  // "<seconds>.<microseconds, six digits>"
  std::string executable;    // canonical when it resolves
  std::string command_line;  // arguments joined by spaces, trimmed

  bool operator==(const ProcessIdentity &) const = default;

  // Same when start marker, executable and command line all agree.
  Result<Match> matches(pid_t pid, ProcessInspector &inspector = ProcessInspector::system()) const;
  // As matches, without the command line.
  Result<Match> matches_executable(pid_t pid,
                                   ProcessInspector &inspector = ProcessInspector::system()) const;
};

// The identity of a live process of ours; none when there is no such process,
// or when it belongs to another user (its executable cannot be read).
Result<std::optional<ProcessIdentity>> capture(
    pid_t pid, ProcessInspector &inspector = ProcessInspector::system());

Result<std::optional<std::string>> process_start_marker(
    pid_t pid, ProcessInspector &inspector = ProcessInspector::system());

// Trimmed; an absolute path becomes canonical when that resolves.
std::string normalize_executable(std::string_view path);
bool same_executable(std::string_view a, std::string_view b);

Status validate(const ProcessIdentity &identity);

// Polls every 30 ms until the process is no longer the one recorded: true
// when it exited, false when it still runs at the deadline (after at least
// one check).
Result<bool> wait_for_exit(const ProcessIdentity &identity, pid_t pid,
                           std::chrono::milliseconds timeout,
                           ProcessInspector &inspector = ProcessInspector::system());

// {"startMarker", "executable", "commandLine"}, all required strings.
Result<ProcessIdentity> read_process_identity(const support::json::Value &value);
support::json::Value process_identity_json(const ProcessIdentity &identity);

}  // namespace ostrel::process_identity

namespace ostrel::support::json {
template <>
struct Reader<process_identity::ProcessIdentity> {
  static Result<process_identity::ProcessIdentity> read(const Value &v) {
    return process_identity::read_process_identity(v);
  }
};
}  // namespace ostrel::support::json
