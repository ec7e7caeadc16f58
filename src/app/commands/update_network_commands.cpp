// Commands of updates, login, the gateway account and the network proxy.

#include "app/commands/command_groups.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/reply.hpp"
#include "network/proxy_settings.hpp"
#include "update/update_app.hpp"

namespace ostrel::app_lib::commands {
namespace {

// app; `serviceBaseUrl`, `accessToken`: strings; `diagnostics`: channel.
// Answers the outcome of the check.
Reply check_desktop_update(Call &call) {
  [[maybe_unused]] auto service_base_url = OSTREL_TRY(call.arg<std::string>("serviceBaseUrl"));
  [[maybe_unused]] auto access_token = OSTREL_TRY(call.arg<std::string>("accessToken"));
  [[maybe_unused]] auto diagnostics = OSTREL_TRY(call.channel("diagnostics"));
  // The endpoint always comes from the build environment; serviceBaseUrl is not used.
  auto request = desktop_updater::check_request_for(call.app(), std::move(access_token),
                                                    std::move(diagnostics));
  return reply(desktop_updater::check_desktop_update(
      call.state<desktop_updater::DesktopUpdater>(), request));
}

// app; `progress`, `diagnostics`: channels. Answers null.
Reply download_desktop_update(Call &call) {
  [[maybe_unused]] auto progress = OSTREL_TRY(call.channel("progress"));
  [[maybe_unused]] auto diagnostics = OSTREL_TRY(call.channel("diagnostics"));
  auto request = desktop_updater::download_request_for(call.app(), std::move(progress),
                                                       std::move(diagnostics));
  return reply(desktop_updater::download_desktop_update(
      call.state<desktop_updater::DesktopUpdater>(), request));
}

// app; blocking pool. Answers null.
Reply install_desktop_update(Call &call) {
  if (!desktop_updater::updater_enabled()) return fail("update_disabled_for_brand");
  shell::App &app = call.app();
  return reply(call.blocking([&app] { return desktop_updater::install_worker(app); },
                             "update install task failed"));
}

// No arguments; blocking pool. Answers NetworkProxySnapshot.
Reply veltan_network_proxy_get(Call &call) { return not_available(call); }

// app; `settings`: ProxySettings; blocking pool. Answers null.
Reply veltan_network_proxy_save(Call &call) {
  [[maybe_unused]] auto settings = OSTREL_TRY(call.arg<network_proxy::ProxySettings>("settings"));
  return not_available(call);
}

// `settings`: ProxySettings; blocking pool. Answers ProxyTestResult.
Reply veltan_network_proxy_test(Call &call) {
  [[maybe_unused]] auto settings = OSTREL_TRY(call.arg<network_proxy::ProxySettings>("settings"));
  return not_available(call);
}

// app (key `appHandle`); `state`: string. Answers {callbackUrl}.
Reply start_desktop_login_listener(Call &call) {
  [[maybe_unused]] auto state = OSTREL_TRY(call.arg<std::string>("state"));
  return not_available(call);
}

// window; `url`: string. Answers null.
Reply open_desktop_login_legal_url(Call &call) {
  [[maybe_unused]] auto window = OSTREL_TRY(call.window());
  [[maybe_unused]] auto url = OSTREL_TRY(call.arg<std::string>("url"));
  return not_available(call);
}

// `resource`, `accessToken`: strings; `days`?: 0..65535; `groupBy`?: string.
// Answers the gateway's data; its errors are GatewayAccountCommandError objects.
Reply get_gateway_account(Call &call) {
  [[maybe_unused]] auto resource = OSTREL_TRY(call.arg<std::string>("resource"));
  [[maybe_unused]] auto access_token = OSTREL_TRY(call.arg<std::string>("accessToken"));
  [[maybe_unused]] auto days = OSTREL_TRY(call.optional_arg<std::uint16_t>("days"));
  [[maybe_unused]] auto group_by = OSTREL_TRY(call.optional_arg<std::string>("groupBy"));
  return not_available(call);
}

// `gatewayBaseUrl`, `accessToken`, `idempotencyKey`: strings.
// Answers the gateway's JSON; its errors are GatewayAccountCommandError objects.
Reply reset_gateway_token_limit(Call &call) {
  [[maybe_unused]] auto base_url = OSTREL_TRY(call.arg<std::string>("gatewayBaseUrl"));
  [[maybe_unused]] auto access_token = OSTREL_TRY(call.arg<std::string>("accessToken"));
  [[maybe_unused]] auto key = OSTREL_TRY(call.arg<std::string>("idempotencyKey"));
  return not_available(call);
}

constexpr Command kCommands[] = {
    {"check_desktop_update", CommandKind::Async, check_desktop_update},
    {"download_desktop_update", CommandKind::Async, download_desktop_update},
    {"install_desktop_update", CommandKind::AsyncBlocking, install_desktop_update},
    {"veltan_network_proxy_get", CommandKind::AsyncBlocking, veltan_network_proxy_get},
    {"veltan_network_proxy_save", CommandKind::AsyncBlocking, veltan_network_proxy_save},
    {"veltan_network_proxy_test", CommandKind::AsyncBlocking, veltan_network_proxy_test},
    {"start_desktop_login_listener", CommandKind::Async, start_desktop_login_listener},
    {"open_desktop_login_legal_url", CommandKind::Sync, open_desktop_login_legal_url},
    {"get_gateway_account", CommandKind::Async, get_gateway_account},
    {"reset_gateway_token_limit", CommandKind::Async, reset_gateway_token_limit},
};

}  // namespace

std::span<const Command> update_network_commands() { return kCommands; }

}  // namespace ostrel::app_lib::commands
