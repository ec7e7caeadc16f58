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
shell::Task<Reply> check_desktop_update(Call &call) {
  [[maybe_unused]] auto service_base_url = OSTREL_CO_TRY(call.arg<std::string>("serviceBaseUrl"));
  [[maybe_unused]] auto access_token = OSTREL_CO_TRY(call.arg<std::string>("accessToken"));
  [[maybe_unused]] auto diagnostics = OSTREL_CO_TRY(call.channel("diagnostics"));
  // The endpoint always comes from the build environment; serviceBaseUrl is not used.
  auto request = desktop_updater::check_request_for(call.app(), std::move(access_token),
                                                    std::move(diagnostics));
  auto &updater = call.state<desktop_updater::DesktopUpdater>();
  auto job = shell::offload([&updater, request = std::move(request)] {
    return reply(desktop_updater::check_desktop_update(updater, request));
  });
  co_return co_await std::move(job);
}

// app; `progress`, `diagnostics`: channels. Answers null.
shell::Task<Reply> download_desktop_update(Call &call) {
  [[maybe_unused]] auto progress = OSTREL_CO_TRY(call.channel("progress"));
  [[maybe_unused]] auto diagnostics = OSTREL_CO_TRY(call.channel("diagnostics"));
  auto request = desktop_updater::download_request_for(call.app(), std::move(progress),
                                                       std::move(diagnostics));
  auto &updater = call.state<desktop_updater::DesktopUpdater>();
  auto job = shell::offload([&updater, request = std::move(request)] {
    return reply(desktop_updater::download_desktop_update(updater, request));
  });
  co_return co_await std::move(job);
}

// app; blocking pool (its steps). Answers null.
shell::Task<Reply> install_desktop_update(Call &call) {
  if (!desktop_updater::updater_enabled()) co_return fail("update_disabled_for_brand");
  auto install = desktop_updater::install_worker(call.app());
  co_return reply(co_await std::move(install));
}

// No arguments; blocking pool. Answers NetworkProxySnapshot.
shell::Task<Reply> veltan_network_proxy_get(Call &call) {
  auto job = call.blocking([] { return network_proxy::proxy_get_command(); },
                           "network_proxy_worker_failed");
  co_return reply(co_await std::move(job));
}

// app; `settings`: ProxySettings; blocking pool. Answers null.
shell::Task<Reply> veltan_network_proxy_save(Call &call) {
  auto settings = OSTREL_CO_TRY(call.arg<network_proxy::ProxySettings>("settings"));
  auto context = network_proxy::save_context(call.app());
  co_return reply(co_await network_proxy::apply_worker(std::move(context), std::move(settings)));
}

// `settings`: ProxySettings; blocking pool. Answers ProxyTestResult.
shell::Task<Reply> veltan_network_proxy_test(Call &call) {
  auto settings = OSTREL_CO_TRY(call.arg<network_proxy::ProxySettings>("settings"));
  auto resolve = call.blocking([settings] { return network_proxy::proxy_test_resolve(settings); },
                               "network_proxy_worker_failed");
  auto resolved = co_await std::move(resolve);
  auto env = OSTREL_CO_TRY(std::move(resolved));
  // The test request waits on the network: on the blocking pool as well.
  auto test =
      call.blocking([env = std::move(env)] { return network_proxy::proxy_test_command(env); },
                    "network_proxy_worker_failed");
  co_return reply(co_await std::move(test));
}

// app (key `appHandle`); `state`: string. Answers {callbackUrl}.
shell::Task<Reply> start_desktop_login_listener(Call &call) {
  auto state = OSTREL_CO_TRY(call.arg<std::string>("state"));
  auto &listeners = call.app().state<desktop_login::Listeners>();
  auto listener = OSTREL_CO_TRY(listeners.start(desktop_login::app_hooks(call.app()), state));
  co_return shell::Answer::ok(desktop_login::listener_json(listener));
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
shell::Task<Reply> get_gateway_account(Call &call) {
  auto resource = OSTREL_CO_TRY(call.arg<std::string>("resource"));
  auto access_token = OSTREL_CO_TRY(call.arg<std::string>("accessToken"));
  auto days = OSTREL_CO_TRY(call.optional_arg<std::uint16_t>("days"));
  auto group_by = OSTREL_CO_TRY(call.optional_arg<std::string>("groupBy"));
  auto job = shell::offload([resource = std::move(resource), access_token = std::move(access_token),
                             days, group_by = std::move(group_by)] {
    return gateway_account::to_answer(gateway_account::get_gateway_account(
        gateway_account::default_context(), resource, access_token, days, group_by));
  });
  co_return co_await std::move(job);
}

// `gatewayBaseUrl`, `accessToken`, `idempotencyKey`: strings.
// Answers the gateway's JSON; its errors are GatewayAccountCommandError objects.
shell::Task<Reply> reset_gateway_token_limit(Call &call) {
  auto base_url = OSTREL_CO_TRY(call.arg<std::string>("gatewayBaseUrl"));
  auto access_token = OSTREL_CO_TRY(call.arg<std::string>("accessToken"));
  auto key = OSTREL_CO_TRY(call.arg<std::string>("idempotencyKey"));
  auto job = shell::offload([base_url = std::move(base_url), access_token = std::move(access_token),
                             key = std::move(key)] {
    return gateway_account::to_answer(gateway_account::reset_gateway_token_limit(
        gateway_account::default_context(), base_url, access_token, key));
  });
  co_return co_await std::move(job);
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
