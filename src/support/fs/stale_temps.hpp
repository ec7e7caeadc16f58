#pragma once
// Temporaries a writer left behind when it was killed mid-write. Writers name
// their temporaries so they can be told from anything else in a folder, and
// the next write into that folder removes the ones whose writer is gone.
// Only regular files of this user with such a name are ever removed, and
// failures are ignored: tidying never fails a write.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace ostrel::support {

// Whether the process is certainly gone (only that frees what it left).
bool process_gone(pid_t pid);

// A process id written in decimal inside a temporary's name: digits only,
// no leading zero, at most 9 of them.
std::optional<pid_t> pid_text(std::string_view digits);

// The process id in an atomic writer's temporary name ("." + name + "." +
// pid + ".tmp"), or nothing when the name is not one.
std::optional<pid_t> atomic_temp_pid(std::string_view file_name);

// Removes the atomic writer's temporaries in `dir` whose process is no longer
// running. This process's own are left to the writes that own them.
void remove_dead_writers_temps(const std::filesystem::path &dir);

// Removes the regular files in `dir` for which `is_temp(name)` holds and
// either `writer_gone(name)` holds or that were last written more than
// `max_age` ago (for names that cannot tell their writer).
void remove_stale_temps(const std::filesystem::path &dir,
                        const std::function<bool(std::string_view name)> &is_temp,
                        const std::function<bool(std::string_view name)> &writer_gone,
                        std::chrono::seconds max_age);

}  // namespace ostrel::support
