#pragma once
// The application's commands, one table per subsystem; each file binds its
// commands' parameters and calls the subsystem's bodies.

#include <span>

#include "app/dispatch/command.hpp"

namespace ostrel::app_lib::commands {

std::span<const Command> shell_commands();           // previews, meeting-window controls
std::span<const Command> diagnostics_commands();     // logs and diagnostics
std::span<const Command> server_commands();          // the local server
std::span<const Command> workbench_commands();       // Workbench sidecars
std::span<const Command> update_network_commands();  // updates, login, account, proxy
std::span<const Command> files_commands();           // files, workspace, exports

}  // namespace ostrel::app_lib::commands
