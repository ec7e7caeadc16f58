#include "app/dispatch/dispatcher.hpp"

#include <memory>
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

}  // namespace

const CommandIndex &application_commands() {
  static const CommandIndex index(gather());
  return index;
}

void run_command(const Command &command, shell::App &app, shell::CommandRequest &request) {
  if (command.kind == CommandKind::Sync) {
    Call call(app, request);
    return answer(request.responder, command.handler(call));
  }
  // The task owns the request; nothing keeps a handle on the task. If the run
  // time has shut down the task is dropped and the responder answers for it.
  auto owned = std::make_shared<shell::CommandRequest>(std::move(request));
  app.runtime().spawn([&app, owned, handler = command.handler] {
    Call call(app, *owned);
    answer(owned->responder, handler(call));
  });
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
