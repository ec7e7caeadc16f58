#pragma once
// Facts the kernel keeps of every process, read from /proc: its parent,
// process group and start time (in clock ticks since boot) from
// /proc/<pid>/stat, and the id of the boot those ticks count from. A pid and
// its start time name one process of one boot: a pid taken over by another
// process has another start time.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::platform {

struct ProcStat {
  pid_t pid = 0;
  char state = '?';  // 'Z' for a zombie
  pid_t ppid = 0;
  pid_t pgrp = 0;
  std::uint64_t start_ticks = 0;
};

// The fields of a /proc/<pid>/stat text; none when it is not one.
std::optional<ProcStat> parse_proc_stat(std::string_view text);
// None when the process is gone or its stat cannot be read.
std::optional<ProcStat> read_proc_stat(pid_t pid);

// /proc/sys/kernel/random/boot_id without its dashes; none when unreadable.
std::optional<std::string> boot_id();

// Every pid in /proc, in no particular order.
std::vector<pid_t> list_pids();

}  // namespace ostrel::platform
