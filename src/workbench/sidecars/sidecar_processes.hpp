#pragma once
// The processes that run a given entrypoint, from one /bin/ps listing.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace ostrel::workbench_sidecar_installer {

// The canonical absolute form when the path resolves, else the path as given.
std::string canonical_path_string(const std::filesystem::path &path);

// The pids of `ps -axo pid=,command=` output lines whose command is the
// needle, or starts with it and a white-space character; in output order.
std::vector<std::uint32_t> processes_running(std::string_view ps_output, std::string_view needle);

// The processes whose command line runs `entrypoint`.
Result<std::vector<std::uint32_t>> list_processes(const std::filesystem::path &entrypoint);

// Runs a program by absolute path and gives its standard output; a non-zero
// exit is an error "<program> exited with <status>".
Result<std::string> run_capture(const std::filesystem::path &program,
                                std::vector<std::string> args);

}  // namespace ostrel::workbench_sidecar_installer
