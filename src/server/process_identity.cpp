/*
 * Identifies a process by its start time, executable and command line as read from /proc, so that
 * a pid reused by another process is not taken for the recorded one. `inspect` gathers the three
 * parts; capture returns them, and `compare` holds them against a recorded identity for the match
 * calls and wait_for_exit. Start times are counted from boot, so they rest on the inspector's boot
 * time, which is held in memory and, where possible, in a record file shared between runs.
 */
#include "server/process_identity.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <thread>
#include <variant>

#include "server/runtime_control_store.hpp"
#include "support/fs/file_read.hpp"
#include "support/sys_error.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace ostrel::process_identity {
namespace {

using std::filesystem::path;

constexpr std::chrono::milliseconds kExitPollInterval{30};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A /proc file's bytes, or the errno of the failure. /proc files report no
// size, so this reads until the end.
struct ProcRead {
  std::string bytes;
  // 0 means the file was read to its end. Otherwise `bytes` may hold only a part, so callers check
  // this first.
  int error = 0;
};

ProcRead read_proc_file(const path &file) {
  ProcRead out;
  support::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    out.error = errno;
    return out;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = errno;
      return out;
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The process has ended (or never was): the files of a pid directory then
// vanish (ENOENT) or refuse reads (ESRCH).
bool is_gone(int error) { return error == ENOENT || error == ESRCH; }
// Another user's process: its exe link and, under hidepid, more is closed to us.
bool is_foreign(int error) { return error == EACCES || error == EPERM; }

path pid_dir(const ProcessInspector &inspector, pid_t pid) {
  return inspector.proc_root() / std::to_string(pid);
}

template <class Int>
bool parse_int(std::string_view text, Int &out) {
  // The whole text must be the number: leading blanks, trailing characters and values out of range
  // for Int all fail.
  auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

// Fields of /proc/<pid>/stat that a marker needs. The command name (field 2)
// may hold spaces and parentheses, so the fields after it start after the last ')'.
struct StatFields {
  pid_t pid = 0;
  char state = '?';
  std::uint64_t start_ticks = 0;
};

std::optional<StatFields> parse_stat(std::string_view text) {
  // For "812 (my (app)) S 1 ..." the pid is the text before the first " (", 812, and the last ')'
  // closes the name. The walk then starts with S as field 3 and reaches the start time 19 fields
  // later. A text that ends before field 22 gives none.
  auto open = text.find(" (");
  auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  StatFields fields;
  if (!parse_int(text.substr(0, open), fields.pid)) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  // After ')': state is field 3, starttime field 22.
  int index = 3;
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    auto end = rest.find(' ');
    std::string_view field = rest.substr(0, end);
    if (field.empty()) break;
    if (index == 3) {
      if (field.size() != 1) return std::nullopt;
      fields.state = field[0];
    } else if (index == 22) {
      if (!parse_int(trim(field), fields.start_ticks)) return std::nullopt;
      return fields;
    }
    ++index;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

// A marker, none (no live process), or an error.
Result<std::optional<std::string>> start_marker(pid_t pid, ProcessInspector &inspector) {
  if (pid <= 0) return std::optional<std::string>();
  const std::string what = "failed to inspect process start time for pid=" + std::to_string(pid);
  auto read = read_proc_file(pid_dir(inspector, pid) / "stat");
  if (read.error != 0) {
    if (is_gone(read.error)) return std::optional<std::string>();
    return fail(support::sys_error(what, read.error));
  }
  if (read.bytes.empty()) return std::optional<std::string>();
  auto fields = parse_stat(read.bytes);
  if (!fields) return fail(what + ": unreadable " + (pid_dir(inspector, pid) / "stat").string());
  if (fields->pid != pid) return fail(what + ": /proc returned pid=" + std::to_string(fields->pid));
  // A zombie has ended; only its exit status waits to be collected.
  if (fields->state == 'Z' || fields->state == 'X') return std::optional<std::string>();

  auto boot = OSTREL_TRY(inspector.boot_time().with_context(what));
  static const long hz = ::sysconf(_SC_CLK_TCK);
  if (hz <= 0) return fail(what + ": clock tick rate unknown");
  const auto ticks_per_second = static_cast<std::uint64_t>(hz);
  // With 100 ticks per second, a boot at 1700000000 and 12345 start ticks, this gives 1700000000 +
  // 123 seconds and 45 * 1000000 / 100 = 450000 microseconds, so "1700000123.450000". Only the
  // remainder is scaled up, which keeps the product small.
  const auto seconds = boot + static_cast<std::int64_t>(fields->start_ticks / ticks_per_second);
  const auto micros = (fields->start_ticks % ticks_per_second) * 1000000 / ticks_per_second;
  return std::optional<std::string>(fmt::format("{}.{:06}", seconds, micros));
}

// The desktop directory of the runtime home, once the home exists: an
// identity capture creates no home of its own.
std::optional<path> runtime_home_boot_record() {
  auto store = runtime_control_store::RuntimeControlStore::from_env();
  if (!store) return std::nullopt;
  std::error_code ec;
  // A path that cannot be examined counts as no directory. Giving none here lets boot_time ask
  // again on a later call, when the home may exist.
  if (!std::filesystem::is_directory(store->root(), ec)) return std::nullopt;
  return store->desktop_dir() / "boot-time.json";
}

Result<BootRecord> read_boot_record_value(const support::json::Value &value) {
  support::json::Record record(value, "BootRecord", 2);
  BootRecord out;
  out.boot_id = OSTREL_TRY(record.required<std::string>("bootId"));
  out.boot_time = OSTREL_TRY(record.required<std::int64_t>("bootTime"));
  OSTREL_TRY(record.finish());
  return out;
}

// `gone` is no live process; `foreign` is one whose files are closed to this user. capture gives
// none for both, while compare answers `different` for a foreign one.
enum class Absent { gone, foreign };
// A live process's identity and the raw bytes of its command line.
struct Inspected {
  ProcessIdentity identity;
  // Kept beside the formatted text because compare derives the C locale form from the raw bytes.
  std::string raw_command_line;
};
using Inspection = std::variant<Inspected, Absent>;

// Reads the start marker, the executable and the command line, then the marker again. These are
// separate reads, and the pid may pass to another process between them; equal markers at both ends
// tie the parts to one process. If the process vanishes at any step, the result is `gone`, not an
// error.
Result<Inspection> inspect(pid_t pid, ProcessInspector &inspector) {
  auto first = OSTREL_TRY(start_marker(pid, inspector));
  if (!first) return Inspection(Absent::gone);
  const auto dir = pid_dir(inspector, pid);
  const std::string pid_text = std::to_string(pid);

  std::string link(4096, '\0');
  ssize_t n = ::readlink((dir / "exe").c_str(), link.data(), link.size());
  if (n < 0) {
    int error = errno;
    if (is_gone(error)) return Inspection(Absent::gone);
    if (is_foreign(error)) return Inspection(Absent::foreign);
    return fail(
        support::sys_error("failed to inspect process executable for pid=" + pid_text, error));
  }
  // readlink writes no terminator, so its count sets the length.
  link.resize(static_cast<size_t>(n));
  // A replaced or removed executable reads as "<path> (deleted)". The suffix is
  // the kernel's only when the file it names has no links left.
  constexpr std::string_view kDeleted = " (deleted)";
  if (link.size() > kDeleted.size() && link.ends_with(kDeleted)) {
    struct stat info {};
    // stat follows the exe link to the running file itself, even when its path is gone. A file
    // whose real name ends in " (deleted)" still has a link and keeps its full name.
    if (::stat((dir / "exe").c_str(), &info) == 0 && info.st_nlink == 0)
      link.resize(link.size() - kDeleted.size());
  }
  std::string executable = support::lossy_utf8(link);
  while (!executable.empty() && executable.back() == '\0') executable.pop_back();
  if (executable.empty()) return Inspection(Absent::gone);

  auto cmdline = read_proc_file(dir / "cmdline");
  if (cmdline.error != 0) {
    if (is_gone(cmdline.error)) return Inspection(Absent::gone);
    if (is_foreign(cmdline.error)) return Inspection(Absent::foreign);
    return fail(support::sys_error("failed to inspect process pid=" + pid_text + " field=command",
                                   cmdline.error));
  }
  std::string command_line = ps_command_line(cmdline.bytes);
  // Kernel threads, for example, have an empty command line; they are reported as gone, since
  // validate would refuse the identity.
  if (command_line.empty()) return Inspection(Absent::gone);

  auto second = OSTREL_TRY(start_marker(pid, inspector));
  if (!second) return Inspection(Absent::gone);
  // Both markers use the same cached boot time, so a difference comes from the start ticks alone:
  // the pid was reused. Parts of two processes must not be joined, hence an error.
  if (*second != *first)
    return fail("process pid=" + pid_text + " changed while its identity was being captured");

  ProcessIdentity identity{*first, normalize_executable(executable), std::move(command_line)};
  OSTREL_TRY(validate(identity));
  return Inspection(Inspected{std::move(identity), std::move(cmdline.bytes)});
}

Result<Match> compare(const ProcessIdentity &recorded, pid_t pid, ProcessInspector &inspector,
                      bool with_command_line) {
  // Errors from the inspection are passed on and are not turned into a mismatch.
  auto now = OSTREL_TRY(inspect(pid, inspector));
  if (auto *absent = std::get_if<Absent>(&now))
    return *absent == Absent::gone ? Match::gone : Match::different;
  const auto &[current, raw_command_line] = std::get<Inspected>(now);
  if (current.start_marker != recorded.start_marker ||
      !same_executable(current.executable, recorded.executable))
    return Match::different;
  // Callers that leave out the command line still match a process that has rewritten it while
  // running.
  if (!with_command_line) return Match::same;
  // A peer may have run ps in a C locale, which shows every byte outside
  // ASCII as "?": that form names the same command line.
  const std::string written = ps_command_line(recorded.command_line);
  return written == current.command_line || written == ps_command_line_c_locale(raw_command_line)
             ? Match::same
             : Match::different;
}

}  // namespace

ProcessInspector::ProcessInspector(BootTimeReader read_boot_time, path proc_root)
    : read_boot_time_(std::move(read_boot_time)), proc_root_(std::move(proc_root)) {}

ProcessInspector::ProcessInspector(BootTimeReader read_boot_time, BootIdReader read_boot_id,
                                   BootRecordLocator locate_record, path proc_root)
    : read_boot_time_(std::move(read_boot_time)),
      read_boot_id_(std::move(read_boot_id)),
      locate_record_(std::move(locate_record)),
      proc_root_(std::move(proc_root)) {}

ProcessInspector &ProcessInspector::system() {
  // One inspector serves the whole process, so all markers made through it share a single boot
  // time.
  static ProcessInspector inspector([] { return read_boot_time("/proc"); },
                                    [] { return read_boot_id("/proc"); }, runtime_home_boot_record);
  return inspector;
}

// The kernel's btime moves with every step of the wall clock, so a marker
// made from it would change between two runs of the host. The first reading
// of a boot is recorded and every later run takes it from there.
Result<std::int64_t> ProcessInspector::boot_time() {
  // Held for the whole lookup, so concurrent callers cannot each take a first reading and end up
  // with different markers.
  std::lock_guard lock(mutex_);
  if (!recorded_ && locate_record_ && read_boot_id_) {
    if (auto file = locate_record_()) {
      // Without a boot id on this system the reading stays in memory only.
      if (auto boot_id = read_boot_id_()) {
        // A record with another boot id comes from an earlier boot; like a missing or unreadable
        // one, it is replaced.
        if (auto kept = read_boot_record(*file); kept && kept->boot_id == *boot_id) {
          // Markers this process already made keep the reading they were made with.
          if (!boot_time_) boot_time_ = kept->boot_time;
        } else {
          if (!boot_time_) boot_time_ = OSTREL_TRY(read_boot_time_());
          // One attempt: a home that refuses the record leaves it in memory.
          (void)write_boot_record(*file, {*boot_id, *boot_time_});
        }
      }
      // Set only once a record path was found, so a process that starts before the runtime home
      // exists keeps its reading in memory and writes it on a later call. After that the file is
      // not consulted again.
      recorded_ = true;
    }
  }
  if (!boot_time_) boot_time_ = OSTREL_TRY(read_boot_time_());
  return *boot_time_;
}

Result<std::int64_t> read_boot_time(const path &proc_root) {
  const auto file = proc_root / "stat";
  auto read = read_proc_file(file);
  if (read.error != 0)
    return fail(support::sys_error("failed to read " + file.string(), read.error));
  std::string_view text = read.bytes;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.starts_with("btime ")) {
      std::int64_t seconds = 0;
      if (parse_int(trim(line.substr(6)), seconds)) return seconds;
      // A btime line that does not parse ends the search and becomes the failure below.
      break;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return fail("no boot time in " + file.string());
}

Result<std::string> read_boot_id(const path &proc_root) {
  const auto file = proc_root / "sys" / "kernel" / "random" / "boot_id";
  auto read = read_proc_file(file);
  if (read.error != 0)
    return fail(support::sys_error("failed to read " + file.string(), read.error));
  std::string id(trim(read.bytes));
  if (id.empty()) return fail("no boot id in " + file.string());
  return id;
}

std::optional<BootRecord> read_boot_record(const path &file) {
  support::ReadOptions options;
  // A symbolic link in the record's place is not followed. Every failure here gives none, which
  // boot_time treats as no record at all.
  options.no_follow = true;
  auto text = support::read_regular_file(file, 4096, options);
  if (!text) return std::nullopt;
  auto record = support::json::parse_with(*text, read_boot_record_value);
  if (!record || record->boot_id.empty()) return std::nullopt;
  return std::move(*record);
}

Status write_boot_record(const path &file, const BootRecord &record) {
  // The runtime home may exist without its desktop directory, so the parent is created first.
  OSTREL_TRY(runtime_control_store::create_private_dir(file.parent_path()));
  support::json::Value value = support::json::Value::object();
  value["bootId"] = record.boot_id;
  value["bootTime"] = record.boot_time;
  return runtime_control_store::write_json_file(file, value);
}

Result<Match> ProcessIdentity::matches(pid_t pid, ProcessInspector &inspector) const {
  return compare(*this, pid, inspector, true);
}

Result<Match> ProcessIdentity::matches_executable(pid_t pid, ProcessInspector &inspector) const {
  return compare(*this, pid, inspector, false);
}

Result<std::optional<ProcessIdentity>> capture(pid_t pid, ProcessInspector &inspector) {
  auto found = OSTREL_TRY(inspect(pid, inspector));
  if (auto *inspected = std::get_if<Inspected>(&found))
    return std::optional<ProcessIdentity>(std::move(inspected->identity));
  // No identity is a normal answer here, for an ended process as for another user's.
  return std::optional<ProcessIdentity>();
}

Result<std::optional<std::string>> process_start_marker(pid_t pid, ProcessInspector &inspector) {
  return start_marker(pid, inspector);
}

std::string normalize_executable(std::string_view raw) {
  std::string trimmed(trim(raw));
  path p(trimmed);
  // A relative name is returned trimmed and not resolved, as the result would depend on this
  // process's working directory. An absolute path has its links resolved, so two routes to one
  // file compare equal; if it no longer exists, the trimmed text stands.
  if (!p.is_absolute()) return trimmed;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(p, ec);
  return ec ? trimmed : canonical.string();
}

bool same_executable(std::string_view a, std::string_view b) {
  return normalize_executable(a) == normalize_executable(b);
}

Status validate(const ProcessIdentity &identity) {
  // Text made only of white space counts as missing in all three fields.
  if (trim(identity.start_marker).empty()) return fail("processIdentity.startMarker is required");
  if (trim(identity.executable).empty()) return fail("processIdentity.executable is required");
  if (trim(identity.command_line).empty()) return fail("processIdentity.commandLine is required");
  return ok();
}

Result<bool> wait_for_exit(const ProcessIdentity &identity, pid_t pid,
                           std::chrono::milliseconds timeout, ProcessInspector &inspector) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Checked before the deadline, so even a zero timeout looks once. Any answer but `same` ends
    // the wait with true, including a pid that now belongs to another process. With a timeout of
    // 100 ms the checks fall at about 0, 30, 60, 90 and 120 ms, and the last one returns false if
    // the process is still there.
    auto match = OSTREL_TRY(identity.matches_executable(pid, inspector));
    if (match != Match::same) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kExitPollInterval);
  }
}

Result<ProcessIdentity> read_process_identity(const support::json::Value &value) {
  // Reads the keys that process_identity_json writes, so the two must change together. Blank
  // strings are not refused here; validate does that.
  support::json::Record record(value, "ProcessIdentity", 3);
  ProcessIdentity identity;
  identity.start_marker = OSTREL_TRY(record.required<std::string>("startMarker"));
  identity.executable = OSTREL_TRY(record.required<std::string>("executable"));
  identity.command_line = OSTREL_TRY(record.required<std::string>("commandLine"));
  OSTREL_TRY(record.finish());
  return identity;
}

support::json::Value process_identity_json(const ProcessIdentity &identity) {
  support::json::Value out = support::json::Value::object();
  out["startMarker"] = identity.start_marker;
  out["executable"] = identity.executable;
  out["commandLine"] = identity.command_line;
  return out;
}

}  // namespace ostrel::process_identity
