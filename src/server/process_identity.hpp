#pragma once
// Telling a recorded process from a different one that got its pid, or from
// none at all. Linux: the start time comes from /proc/<pid>/stat (clock ticks
// since boot) plus the boot time, which is kept per boot in the runtime home,
// so a step of the wall clock changes no marker, not even between two runs of
// the host; the executable from /proc/<pid>/exe and the command line from
// /proc/<pid>/cmdline, in the form ps prints it.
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

#include "support/json/json.hpp"
#include "support/result.hpp"

namespace ostrel::process_identity {

enum class Match { same, different, gone };

// Where process facts come from: the boot time, and /proc. Tests inject
// readers to play a clock step or another boot.
class ProcessInspector {
 public:
  using BootTimeReader = std::function<Result<std::int64_t>()>;
  using BootIdReader = std::function<Result<std::string>()>;
  // The file that keeps the boot time of this boot between runs; none while
  // there is no place for it.
  using BootRecordLocator = std::function<std::optional<std::filesystem::path>()>;

  // The boot time is the first successful reading, kept in memory only.
  explicit ProcessInspector(BootTimeReader read_boot_time,
                            std::filesystem::path proc_root = "/proc");
  // The boot time of the record when it names this boot; else the first
  // reading, which is then recorded for the runs that follow.
  ProcessInspector(BootTimeReader read_boot_time, BootIdReader read_boot_id,
                   BootRecordLocator locate_record, std::filesystem::path proc_root = "/proc");
  // /proc with the kernel's boot time and boot id, recorded in the desktop
  // directory of the runtime home once that exists.
  static ProcessInspector &system();

  // Seconds since 1970 at boot.
  Result<std::int64_t> boot_time();
  const std::filesystem::path &proc_root() const { return proc_root_; }

 private:
  BootTimeReader read_boot_time_;
  BootIdReader read_boot_id_;
  BootRecordLocator locate_record_;
  std::filesystem::path proc_root_;
  std::mutex mutex_;
  std::optional<std::int64_t> boot_time_;
  bool recorded_ = false;  // the boot record agrees, or nothing more is tried
};

// btime of <proc_root>/stat.
Result<std::int64_t> read_boot_time(const std::filesystem::path &proc_root = "/proc");
// <proc_root>/sys/kernel/random/boot_id, trimmed.
Result<std::string> read_boot_id(const std::filesystem::path &proc_root = "/proc");

// The record of one boot: {"bootId", "bootTime"}.
struct BootRecord {
  std::string boot_id;
  std::int64_t boot_time = 0;
};
// None when the file is missing or is not a boot record.
std::optional<BootRecord> read_boot_record(const std::filesystem::path &file);
Status write_boot_record(const std::filesystem::path &file, const BootRecord &record);

// A command line as `ps -ww -o command=` (procps 4.0.2) prints it in a UTF-8
// locale, trimmed: its first 131,071 bytes, arguments separated by spaces (a
// newline inside one shows as a space too), controls, bytes that are not
// UTF-8 and characters that are not printable (U+2028, unassigned code
// points, noncharacters) as "?", and after a byte that starts no UTF-8
// sequence every byte as ps_command_line_c_locale shows it. Takes the raw
// bytes of /proc/<pid>/cmdline or a text already in that form, which it
// leaves as it is.
std::string ps_command_line(std::string_view bytes);
// The same under a C locale: controls and DEL as ".", every other byte
// outside ASCII as "?".
std::string ps_command_line_c_locale(std::string_view bytes);

struct ProcessIdentity {
  std::string start_marker;  // "<seconds>.<microseconds, six digits>"
  std::string executable;    // canonical when it resolves
  std::string command_line;  // as ps prints it (ps_command_line)

  bool operator==(const ProcessIdentity &) const = default;

  // Same when start marker, executable and command line all agree; command
  // lines are compared in the form ps prints them, in a UTF-8 or a C locale.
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
