// Commands of updates, login, the gateway account and the network proxy.

#include "app/commands/command_groups.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/reply.hpp"
#include "network/network_commands.hpp"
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
Reply veltan_network_proxy_get(Call &call) {
  return reply(call.blocking([] { return network_proxy::proxy_get_command(); }, "network_proxy_worker_failed"));
}

// app; `settings`: ProxySettings; blocking pool. Answers null.
Reply veltan_network_proxy_save(Call &call) {
  auto settings = OSTREL_TRY(call.arg<network_proxy::ProxySettings>("settings"));
  auto context = network_proxy::save_context(call.app());
  return reply(call.blocking([context, settings] { return network_proxy::apply_worker(context, settings); },
                             "network_proxy_worker_failed"));
}

// `settings`: ProxySettings; blocking pool. Answers ProxyTestResult.
Reply veltan_network_proxy_test(Call &call) {
  auto settings = OSTREL_TRY(call.arg<network_proxy::ProxySettings>("settings"));
  auto env = OSTREL_TRY(call.blocking([settings] { return network_proxy::proxy_test_resolve(settings); },
                                      "network_proxy_worker_failed"));
  return reply(network_proxy::proxy_test_command(env));
}

// app (key `appHandle`); `state`: string. Answers {callbackUrl}.
Reply start_desktop_login_listener(Call &call) {
  auto state = OSTREL_TRY(call.arg<std::string>("state"));
  auto &listeners = call.app().state<desktop_login::Listeners>();
  auto listener = OSTREL_TRY(listeners.start(desktop_login::app_hooks(call.app()), state));
  return shell::Answer::ok(desktop_login::listener_json(listener));
}

// window; `url`: string. Answers null.
Reply open_desktop_login_legal_url(Call &call) {
  auto window = OSTREL_TRY(call.window());
  auto url = OSTREL_TRY(call.arg<std::string>("url"));
  return reply(desktop_login::open_legal_url(window->label(), url, build_variant::brand().links,
                                             call.app().launcher()));
}

// `resource`, `accessToken`: strings; `days`?: 0..65535; `groupBy`?: string.
// Answers the gateway's data; its errors are GatewayAccountCommandError objects.
Reply get_gateway_account(Call &call) {
  auto resource = OSTREL_TRY(call.arg<std::string>("resource"));
  auto access_token = OSTREL_TRY(call.arg<std::string>("accessToken"));
  auto days = OSTREL_TRY(call.optional_arg<std::uint16_t>("days"));
  auto group_by = OSTREL_TRY(call.optional_arg<std::string>("groupBy"));
  return gateway_account::to_answer(gateway_account::get_gateway_account(
      gateway_account::default_context(), resource, access_token, days, group_by));
}

// `gatewayBaseUrl`, `accessToken`, `idempotencyKey`: strings.
// Answers the gateway's JSON; its errors are GatewayAccountCommandError objects.
Reply reset_gateway_token_limit(Call &call) {
  auto base_url = OSTREL_TRY(call.arg<std::string>("gatewayBaseUrl"));
  auto access_token = OSTREL_TRY(call.arg<std::string>("accessToken"));
  auto key = OSTREL_TRY(call.arg<std::string>("idempotencyKey"));
  return gateway_account::to_answer(gateway_account::reset_gateway_token_limit(
      gateway_account::default_context(), base_url, access_token, key));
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
