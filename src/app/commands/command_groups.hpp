#pragma once
// The application's commands, one table per subsystem; each file binds its
// commands' parameters and calls the subsystem's bodies.
//
// A handler binds the shell-supplied values first, then the JSON arguments in
// the table's order, each with OSTREL_TRY so the first failure is the answer;
// then it calls the body and turns its result into the reply:
//
//   shell::Task<Reply> read_svg_image(Call &call) {
//     auto path = OSTREL_CO_TRY(call.arg<std::string>("path"));
//     auto job = call.blocking([path] { return artifacts::read_svg(path); },
//                              "读取 SVG 任务失败");
//     co_return reply(co_await std::move(job));
//   }
//
// reply(Result<T>) answers T as JSON (Status: null) or the error text;
// reply_bytes() answers raw bytes; shell::Answer::error(object) gives an error
// value that is not a string. The kind is the table entry's: Sync handlers are
// functions that run on the main thread, the others coroutines inside a task
// of their own, which await their blocking work (call.blocking, or
// shell::offload for an async body that waits on the network, a child program
// or a person) so that no task thread waits with them.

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
