#include "network/proxy_commands.hpp"

#include "shell/async_mutex.hpp"
#include "support/http/client.hpp"
#include "support/log.hpp"

namespace ostrel::network_proxy {
namespace {

namespace http = support::http;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "app_lib::network_proxy";

std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

const std::string *env_value(const ProxyEnv &env, const std::string &name) {
  auto it = env.find(name);
  return it == env.end() ? nullptr : &it->second;
}

}  // namespace

Result<support::json::Value> proxy_get(const Result<std::filesystem::path> &data_home,
                                       const SystemProxySource &source) {
  if (!data_home) return fail(data_home.error());
  ProxySettings settings = OSTREL_TRY(read_settings(*data_home));
  return snapshot_json(snapshot(settings, source));
}

Status apply_settings(const std::filesystem::path &data_home, const ProxySettings &settings,
                      PreparedServices &services) {
  ProxySettings previous = OSTREL_TRY(read_settings(data_home));
  OSTREL_TRY(write_settings(data_home, settings));
  Status restarted = services.stop();
  if (restarted) restarted = services.recover();
  if (restarted) return {};
  OSTREL_TRY(write_settings(data_home, previous));
  return restarted;
}

namespace {

// The save, with the lifecycle lock held.
Status apply_locked(const SaveContext &context, const ProxySettings &settings,
                    Clock::time_point start) {
  if (context.services_stopping != nullptr && context.services_stopping->load())
    return fail("update_busy");

  OSTREL_TRY(resolve(settings, context.system_source));
  ProxySettings normalised{settings.mode, ""};
  if (settings.mode == ProxyMode::Manual) normalised.url = OSTREL_TRY(proxy_url(settings.url));

  std::filesystem::path home = OSTREL_TRY(context.server_home());
  const std::string_view mode = display_name(settings.mode);

  auto services = context.prepare();
  if (!services) {
    log::info(kLogTarget, "module=network_proxy stage=save mode={} duration_ms={} outcome=rejected code={}",
              mode, elapsed_ms(start), services.error());
    return fail(services.error());
  }
  Status applied = apply_settings(home, normalised, **services);
  if (!applied) (void)(*services)->recover();
  log::info(kLogTarget, "module=network_proxy stage=save mode={} duration_ms={} outcome={}", mode,
            elapsed_ms(start), applied ? "success" : "failure");
  return applied;
}

}  // namespace

shell::Task<Status> apply_worker(SaveContext context, ProxySettings settings) {
  const auto start = Clock::now();
  auto save = shell::blocking_locked(*context.lifecycle_lock,
                                     [&] { return apply_locked(context, settings, start); });
  auto saved = co_await std::move(save);
  if (!saved) co_return fail("network_proxy_busy");
  if (!saved->ok()) {
    log::error(kLogTarget, "the proxy settings save failed: {}", saved->error());
    co_return fail(std::string(kWorkerFailed));
  }
  co_return std::move(saved->value());
}

Result<ProxyTestResult> proxy_test_request(const ProxyEnv &env, const ProxyTestTarget &target) {
  http::ClientConfig config;
  config.timeout = target.timeout;
  config.redirects.follow = false;
  config.ca_file = target.ca_file;
  config.resolve = target.resolve;
  const std::string *http_proxy = env_value(env, "HTTP_PROXY");
  const std::string *https_proxy = env_value(env, "HTTPS_PROXY");
  if (http_proxy == nullptr && https_proxy == nullptr) {
    config.proxy.mode = http::ProxyMode::None;
  } else {
    config.proxy.mode = http::ProxyMode::Explicit;
    if (http_proxy != nullptr) config.proxy.http_url = *http_proxy;
    if (https_proxy != nullptr) config.proxy.https_url = *https_proxy;
    if (const std::string *no_proxy = env_value(env, "NO_PROXY")) config.proxy.no_proxy = *no_proxy;
  }
  auto client = http::Client::create(std::move(config));
  if (!client) return fail("network_proxy_invalid");

  http::Request request;
  request.url = target.service_url;
  std::optional<http::ResponseHead> head;
  std::uint64_t duration = 0;
  const auto start = Clock::now();
  http::StreamHandler handler;
  handler.on_head = [&](const http::ResponseHead &h) {
    duration = elapsed_ms(start);
    head = h;
    return false;  // the body is not wanted
  };
  handler.on_body = [](std::string_view) { return false; };
  auto outcome = client->stream(request, handler);
  if (!head && outcome.ok()) {
    head = outcome.value();
    duration = elapsed_ms(start);
  }
  if (!head) {
    log::info(kLogTarget,
              "module=network_proxy stage=test dependency=veltan_service operation=connect attempt=1 "
              "retry_count=0 duration_ms={} outcome=failure http_status=None",
              elapsed_ms(start));
    return fail("network_proxy_test_failed");
  }
  const auto status = static_cast<std::uint16_t>(head->status);
  log::info(kLogTarget,
            "module=network_proxy stage=test dependency=veltan_service operation=connect attempt=1 "
            "retry_count=0 duration_ms={} outcome=success http_status=Some({})",
            duration, status);
  return ProxyTestResult{status, duration};
}

support::json::Value test_result_json(const ProxyTestResult &result) {
  support::json::Value v = support::json::Value::object();
  v["status"] = result.status;
  v["durationMs"] = result.duration_ms;
  return v;
}

}  // namespace ostrel::network_proxy
