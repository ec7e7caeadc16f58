// Commands of the local server host and runtime control.

#include "app/commands/command_groups.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/reply.hpp"
#include "app/server_sync_commands.hpp"

namespace ostrel::app_lib::commands {
namespace {

// app; `accountId`: string; `directory`?: string; bootstrap on the blocking pool.
// Answers BootstrapConnection.
Reply veltan_server_bootstrap(Call &call) {
  [[maybe_unused]] auto account_id = OSTREL_TRY(call.arg<std::string>("accountId"));
  [[maybe_unused]] auto directory = OSTREL_TRY(call.optional_arg<std::string>("directory"));
  return not_available(call);
}

// app; `accountId`: string; bootstrap on the blocking pool. Answers BootstrapConnection.
Reply veltan_server_business_connection(Call &call) {
  [[maybe_unused]] auto account_id = OSTREL_TRY(call.arg<std::string>("accountId"));
  return not_available(call);
}

// app; `accountId`: string; bootstrap on the blocking pool. Answers null.
Reply veltan_server_logout(Call &call) {
  [[maybe_unused]] auto account_id = OSTREL_TRY(call.arg<std::string>("accountId"));
  return not_available(call);
}

// app; `session`: any JSON value; bootstrap on the blocking pool. Answers null.
Reply veltan_server_import_session(Call &call) {
  [[maybe_unused]] auto session = OSTREL_TRY(call.arg<support::json::Value>("session"));
  return not_available(call);
}

// app; `accountId`: string; bootstrap on the blocking pool. Answers BootstrapConnection.
Reply veltan_server_retry_engine(Call &call) {
  [[maybe_unused]] auto account_id = OSTREL_TRY(call.arg<std::string>("accountId"));
  return not_available(call);
}

// app; `accountId`: string; `rejectedTokenHash`?: string; `currentOnly`?: boolean.
// Answers the local server's JSON, or null.
Reply veltan_server_access_token(Call &call) {
  [[maybe_unused]] auto account_id = OSTREL_TRY(call.arg<std::string>("accountId"));
  [[maybe_unused]] auto rejected = OSTREL_TRY(call.optional_arg<std::string>("rejectedTokenHash"));
  [[maybe_unused]] auto current_only = OSTREL_TRY(call.optional_arg<bool>("currentOnly"));
  return not_available(call);
}

// No arguments. Answers the desktop data directory.
Reply veltan_server_desktop_data_dir(Call &) {
  return reply(veltan_server::veltan_server_desktop_data_dir());
}

// No arguments. Answers {service, llmGateway, mcp}.
Reply veltan_server_service_endpoints(Call &) {
  return shell::Answer::ok(veltan_server::veltan_server_service_endpoints());
}

constexpr Command kCommands[] = {
    {"veltan_server_bootstrap", CommandKind::AsyncBlocking, veltan_server_bootstrap},
    {"veltan_server_business_connection", CommandKind::AsyncBlocking,
     veltan_server_business_connection},
    {"veltan_server_logout", CommandKind::AsyncBlocking, veltan_server_logout},
    {"veltan_server_import_session", CommandKind::AsyncBlocking, veltan_server_import_session},
    {"veltan_server_retry_engine", CommandKind::AsyncBlocking, veltan_server_retry_engine},
    {"veltan_server_access_token", CommandKind::Async, veltan_server_access_token},
    {"veltan_server_desktop_data_dir", CommandKind::Sync, veltan_server_desktop_data_dir},
    {"veltan_server_service_endpoints", CommandKind::Sync, veltan_server_service_endpoints},
};

}  // namespace

std::span<const Command> server_commands() { return kCommands; }

}  // namespace ostrel::app_lib::commands
