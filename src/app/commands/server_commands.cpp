// Commands of the local server host and runtime control.

#include "server/server_commands.hpp"

#include "app/commands/command_groups.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/reply.hpp"
#include "product/server_sync_commands.hpp"
#include "server/access_token.hpp"
#include "server/identity_calls.hpp"
#include "server/server_host_app.hpp"
#include "update/desktop_updater_state.hpp"

namespace ostrel::app_lib::commands {
namespace {

// The bodies' view of the application; DesktopUpdater may be missing, and
// then nothing is refused for an update.
veltan_server::ServerHost server_host(Call &call) {
  auto *updater = call.app().try_state<desktop_updater::DesktopUpdater>();
  return veltan_server::server_host_for(call.app(),
                                        updater ? &updater->services_stopping : nullptr);
}

// app; `accountId`: string; `directory`?: string; bootstrap on the blocking pool.
// Answers BootstrapConnection.
shell::Task<Reply> veltan_server_bootstrap(Call &call) {
  auto account_id = OSTREL_CO_TRY(call.arg<std::string>("accountId"));
  auto directory = OSTREL_CO_TRY(call.optional_arg<std::string>("directory"));
  co_return reply(
      co_await veltan_server::veltan_server_bootstrap(server_host(call), account_id, directory));
}

// app; `accountId`: string; bootstrap on the blocking pool. Answers BootstrapConnection.
shell::Task<Reply> veltan_server_business_connection(Call &call) {
  auto account_id = OSTREL_CO_TRY(call.arg<std::string>("accountId"));
  co_return reply(
      co_await veltan_server::veltan_server_business_connection(server_host(call), account_id));
}

// app; `accountId`: string; bootstrap on the blocking pool. Answers null.
shell::Task<Reply> veltan_server_logout(Call &call) {
  auto account_id = OSTREL_CO_TRY(call.arg<std::string>("accountId"));
  co_return reply(co_await veltan_server::veltan_server_logout(server_host(call), account_id));
}

// app; `session`: any JSON value; bootstrap on the blocking pool. Answers null.
shell::Task<Reply> veltan_server_import_session(Call &call) {
  auto session = OSTREL_CO_TRY(call.arg<support::json::Value>("session"));
  co_return reply(co_await veltan_server::veltan_server_import_session(server_host(call), session));
}

// app; `accountId`: string; bootstrap on the blocking pool. Answers BootstrapConnection.
shell::Task<Reply> veltan_server_retry_engine(Call &call) {
  auto account_id = OSTREL_CO_TRY(call.arg<std::string>("accountId"));
  co_return reply(
      co_await veltan_server::veltan_server_retry_engine(server_host(call), account_id));
}

// app; `accountId`: string; `rejectedTokenHash`?: string; `currentOnly`?: boolean.
// Answers the local server's JSON, or null.
shell::Task<Reply> veltan_server_access_token(Call &call) {
  auto account_id = OSTREL_CO_TRY(call.arg<std::string>("accountId"));
  auto rejected = OSTREL_CO_TRY(call.optional_arg<std::string>("rejectedTokenHash"));
  auto current_only = OSTREL_CO_TRY(call.optional_arg<bool>("currentOnly"));
  co_return reply(co_await veltan_server::access_token(server_host(call), account_id, rejected,
                                                       current_only.value_or(false)));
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
