#pragma once
// The start-up record: one JSON line per attempt to bring up the local server,
// in `<home>/logs/startup-desktop-<pid>.jsonl`, rotated at 1 MiB and pruned to
// the 20 newest files of all processes.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "shell/dialogs.hpp"
#include "support/json/json.hpp"
#include "support/poison_mutex.hpp"
#include "support/result.hpp"

namespace ostrel::startup_diagnostics {

inline constexpr std::string_view kUnavailable = "STARTUP_LOG_UNAVAILABLE";
inline constexpr std::uint64_t kRotateBytes = 1'048'576;
inline constexpr std::size_t kKeepFiles = 20;

// `<home>/logs`, created if missing, refused when it is a symbolic link or
// when this process's record file there is not a regular file. The probe
// leaves the (possibly empty) record file behind.
Result<std::filesystem::path> directory(const std::filesystem::path &home);

// `startup-desktop-<pid>.jsonl` of this process.
std::string record_file_name();

// "startup-desktop-" digits (".jsonl" | ".jsonl.1"), and nothing else.
bool is_startup_log_name(std::string_view file_name);

// The line's object, keys in byte order as written.
support::json::Value record_object(std::string_view stage, std::string_view code,
                                   std::uint64_t elapsed_ms);

// Appends one record; every failure skips it silently.
void record(const std::filesystem::path &home, std::string_view stage, std::string_view code,
            std::uint64_t elapsed_ms);

// The process-wide lock that serialises record(); a poisoned one skips records.
support::PoisonMutex &record_lock();

// Body of `veltan_startup_log_location`, given the data home (or its error).
Result<support::json::Value> veltan_startup_log_location(
    const Result<std::filesystem::path> &data_home);

// Body of `veltan_open_startup_logs` (blocking: run it on the blocking pool).
// Opens the directory with the desktop's default handler (the shell's
// launcher) and answers null once that has started.
Result<support::json::Value> veltan_open_startup_logs(
    const Result<std::filesystem::path> &data_home, shell::Launcher &launcher);

}  // namespace ostrel::startup_diagnostics
