/*
 * Reads process facts from /proc as text and parses them strictly: a malformed field gives none
 * instead of a partly filled result. One bounded reader serves both the stat files and the boot
 * id, and one number parser serves the stat fields and the directory names.
 */
#include "platform/proc_stat.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>

namespace ostrel::platform {
namespace {

// A small /proc file whole; none when it cannot be read.
std::optional<std::string> read_small(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[1024];
  // A read may return less than the whole file, so reading goes on until it returns 0. The
  // descriptor is closed by hand on each way out.
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    // Caps memory use; a file above 64 KiB is refused, not cut short.
    if (text.size() > 65536) {
      ::close(fd);
      return std::nullopt;
    }
  }
}

// Succeeds only when the whole text is one number that fits T: "12" parses, while "12a", " 12" and
// an empty text fail.
template <class T>
bool parse_number(std::string_view text, T &out) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

struct DirCloser {
  void operator()(DIR *dir) const { ::closedir(dir); }
};

}  // namespace

// For "42 (a) b) S 1 42 ..." the first " (" is at 2 and the last ')' at 8, so the pid is 42 and
// the rest begins at " S".
std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  // The command name (field 2) may hold spaces and parentheses: the fields
  // after it start after the last ')'.
  const auto open = text.find(" (");
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcStat stat;
  if (!parse_number(text.substr(0, open), stat.pid)) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  // Field 3 is the state, 4 the parent, 5 the group, 22 the start time.
  for (int field = 3; field <= 22; ++field) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // The newline counts as an end too, in case field 22 is the last on the line.
    const auto end = rest.find_first_of(" \n");
    const std::string_view value = rest.substr(0, end);
    // Fields 6 to 21 are skipped unparsed but must be present, so a text cut off before field 22
    // is refused.
    if (value.empty()) return std::nullopt;
    bool parsed = true;
    if (field == 3) {
      parsed = value.size() == 1;
      stat.state = value.front();
    } else if (field == 4) {
      parsed = parse_number(value, stat.ppid);
    } else if (field == 5) {
      parsed = parse_number(value, stat.pgrp);
    } else if (field == 22) {
      parsed = parse_number(value, stat.start_ticks);
    }
    if (!parsed) return std::nullopt;
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  return stat;
}

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto text = read_small("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto stat = parse_proc_stat(*text);
  // The text has to name the pid that was asked for.
  if (!stat || stat->pid != pid) return std::nullopt;
  return stat;
}

// The kernel writes a UUID of 36 characters; without its four dashes 32 lowercase hex digits
// remain. Another character or length gives none.
std::optional<std::string> boot_id() {
  auto text = read_small("/proc/sys/kernel/random/boot_id");
  if (!text) return std::nullopt;
  std::string id;
  for (char c : *text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) id.push_back(c);
    else if (c != '-' && c != '\n') return std::nullopt;
  }
  if (id.size() != 32) return std::nullopt;
  return id;
}

// Names such as "self" fail the number parse and drop out. The list is empty when /proc cannot be
// opened, and a listed pid may be gone by the time it is used.
std::vector<pid_t> list_pids() {
  std::vector<pid_t> pids;
  std::unique_ptr<DIR, DirCloser> dir(::opendir("/proc"));
  if (!dir) return pids;
  while (const dirent *entry = ::readdir(dir.get())) {
    pid_t pid = 0;
    if (parse_number(std::string_view(entry->d_name), pid) && pid > 0) pids.push_back(pid);
  }
  return pids;
}

}  // namespace ostrel::platform
