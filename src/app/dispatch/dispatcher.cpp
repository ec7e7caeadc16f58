#include "app/dispatch/dispatcher.hpp"

#include <vector>

#include "app/commands/command_groups.hpp"
#include "app/dispatch/call.hpp"

namespace ostrel::app_lib {
namespace {

void answer(shell::Responder &responder, Reply reply) {
  if (reply)
    responder.respond(std::move(*reply));
  else
    responder.reject(shell::Json(std::move(reply).error()));
}

std::vector<Command> gather() {
  std::vector<Command> all;
  for (auto group : {commands::shell_commands(), commands::diagnostics_commands(),
                     commands::server_commands(), commands::workbench_commands(),
                     commands::update_network_commands(), commands::files_commands()})
    all.insert(all.end(), group.begin(), group.end());
  return all;
}

// The task of an async command: it owns the request, binds and runs the body.
// Nothing keeps a handle on it; a task dropped at shutdown (or spawned after
// it) destroys the request, whose responder then answers for it.
shell::Task<void> run_async(shell::App &app, shell::CommandRequest request, AsyncHandler handler) {
  Call call(app, request);
  answer(request.responder, co_await handler(call));
}

}  // namespace

void run_command(const Command &command, shell::App &app, shell::CommandRequest &request) {
  if (command.kind == CommandKind::Sync) {
    Call call(app, request);
    return answer(request.responder, command.sync(call));
  }
  app.runtime().spawn(run_async(app, std::move(request), command.async));
}

const CommandIndex &application_commands() {
  static const CommandIndex index(gather());
  return index;
}

bool dispatch(const CommandIndex &index, shell::App &app, shell::CommandRequest &request) {
  const Command *command = index.find(request.command);
  if (command == nullptr) return false;
  run_command(*command, app, request);
  return true;
}

bool invoke_handler(shell::App &app, shell::CommandRequest &request) {
  return dispatch(application_commands(), app, request);
}

}  // namespace ostrel::app_lib
