#pragma once
// The "open with" menu: known applications that are installed here, plus
// the default application and the file manager, and opening a file with one.
// Nothing is cached: every open looks the application up again.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dialogs.hpp"
#include "shell/types.hpp"
#include "support/result.hpp"

namespace ostrel::artifact_open_targets {

struct KnownApplication {
  std::string_view id;
  std::string_view label;
  std::string_view kind;
  std::span<const std::string_view> extensions;  // empty: any file
  std::span<const std::string_view> mac_bundles;
  std::span<const std::string_view> windows_executables;
  std::span<const std::string_view> linux_commands;
};

extern const std::span<const KnownApplication> KNOWN_APPLICATIONS;

// Where installed programs are looked for, in order; never PATH.
std::vector<std::filesystem::path> program_dirs();

// The first of the row's commands that is an executable regular file in one
// of the folders (folders first, then the row's order).
std::optional<std::filesystem::path> find_program(const KnownApplication &app,
                                                  const std::vector<std::filesystem::path> &dirs);

// {id, label, kind, extensions, iconPath} when the row's program is found.
std::optional<shell::Json> installed_target(const KnownApplication &app,
                                            const std::vector<std::filesystem::path> &dirs);

shell::Json list_targets(const std::vector<std::filesystem::path> &dirs);

// Starts the program with the arguments, detached; a start failure is
// "Could not open application: ...", an early unsuccessful exit "The
// application launcher failed (exit status: N)".
using Starter = std::function<Status(const std::filesystem::path &program,
                                     const std::vector<std::string> &args)>;
Status start_program(const std::filesystem::path &program, const std::vector<std::string> &args,
                     std::chrono::milliseconds early_exit_window = std::chrono::milliseconds(1000));

Status open_file(shell::Launcher &launcher, const Starter &start, const std::string &path,
                 const std::string &target_id, const std::vector<std::filesystem::path> &dirs);

}  // namespace ostrel::artifact_open_targets
