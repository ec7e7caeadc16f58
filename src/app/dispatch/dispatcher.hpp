#pragma once
// The command dispatcher: matches a request's name against the application's
// commands and runs the match as its kind requires. Every request it takes is
// answered exactly once; one it does not know it leaves to the shell, which
// answers "Command <name> not found".

#include <span>

#include "app/dispatch/command.hpp"
#include "app/dispatch/command_index.hpp"
#include "shell/app.hpp"

namespace ostrel::app_lib {

// The 65 commands of the web interface, gathered from the subsystems' tables.
const CommandIndex &application_commands();

// Runs a matched command: sync at once on this thread, async as a task that
// owns the request from then on.
void run_command(const Command &command, shell::App &app, shell::CommandRequest &request);

// Dispatches against the index; false (request untouched) for an unknown name.
bool dispatch(const CommandIndex &index, shell::App &app, shell::CommandRequest &request);

// The shell's invoke handler: dispatch over the application's commands.
bool invoke_handler(shell::App &app, shell::CommandRequest &request);

}  // namespace ostrel::app_lib
