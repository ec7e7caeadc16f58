/*
 * Runs the three connection commands on top of run_bootstrap_task, which yields a connection or an
 * error that ends the command. Bootstrap and retry then insist on readiness, while the business
 * connection is passed on without that check. Retry goes further: it asks the server it just
 * reached to restart its engine, records how that went, stores the process identities and checks
 * readiness again on the new connection. Its blocking part runs as one offloaded job, so these
 * steps keep their order.
 */
#include "server/server_commands.hpp"

#include "diagnostics/startup_diagnostics.hpp"
#include "server/known_codes.hpp"
#include "server/local_http.hpp"
#include "server/messages.hpp"
#include "shell/runtime.hpp"

namespace ostrel::veltan_server {
namespace json = support::json;
using Clock = std::chrono::steady_clock;

namespace {

// The known code in an error reply's `error.code`, else KERNEL_START_FAILED.
std::string retry_error_code(const std::optional<std::string> &body) {
  // Every doubt ends in the same fallback: no body, text that isn't JSON, a missing key or a wrong
  // type. The type is checked at each level before going deeper, so {"error":"busy"} gives
  // KERNEL_START_FAILED instead of a lookup in a string.
  if (!body) return "KERNEL_START_FAILED";
  auto parsed = json::parse(*body);
  if (parsed && parsed->is_object()) {
    auto error = parsed->find("error");
    if (error != parsed->end() && error->is_object()) {
      auto code = error->find("code");
      if (code != error->end() && code->is_string())
        return known_code_or(code->get_ref<const std::string &>(), "KERNEL_START_FAILED");
    }
  }
  return "KERNEL_START_FAILED";
}

// Blocks until the server answers or the time-out ends the call, so it belongs on the blocking
// pool.
Result<BootstrapConnection> restart_engine(const BootstrapConnection &connection,
                                           const std::string &account_id) {
  auto client = local_client(kEngineRestartTimeout);
  if (!client) return fail(branded("Cannot initialize {displayName} host client"));
  auto request = local_request("POST", connection.server, "/veltan-server/v1/engine/restart");
  auto reply = send_for_body(client.value(), request);
  if (!reply) return fail(branded("{displayName} engine retry is unavailable"));
  // An error status is answered with the bare code as the failure text, where the other failures
  // here carry a readable message.
  if (!is_success(reply->status)) return fail(retry_error_code(reply->body));
  if (!reply->body) return fail(branded("Invalid {displayName} retry response"));
  auto restarted = parse_bootstrap_connection(*reply->body);
  if (!restarted) return fail(branded("Invalid {displayName} retry response"));
  // A reply that parses may still describe a connection that doesn't hold for this account, so it
  // is checked before anything uses it.
  if (!validate_connection(*restarted, account_id))
    return fail(branded("Invalid {displayName} retry connection"));
  return restarted;
}

// The result is unsigned, so a negative count is clamped to 0; cast directly, -1 would become a
// huge number.
std::uint64_t elapsed_ms(Clock::time_point since) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

shell::Task<Result<json::Value>> veltan_server_bootstrap(ServerHost host, std::string account_id,
                                                         std::optional<std::string> directory) {
  auto bootstrapped = co_await run_bootstrap_task(host, account_id, directory);
  auto connection = OSTREL_CO_TRY(std::move(bootstrapped));
  auto ready = OSTREL_CO_TRY(require_ready(std::move(connection)));
  co_return bootstrap_connection_json(ready);
}

shell::Task<Result<json::Value>> veltan_server_business_connection(ServerHost host,
                                                                   std::string account_id) {
  auto bootstrapped = co_await run_bootstrap_task(host, account_id, std::nullopt);
  auto connection = OSTREL_CO_TRY(std::move(bootstrapped));
  co_return bootstrap_connection_json(connection);
}

shell::Task<Result<json::Value>> veltan_server_retry_engine(ServerHost host,
                                                            std::string account_id) {
  // The bootstrap comes first because the restart request needs a server to go to. If it fails, or
  // its connection isn't ready, the command ends here and no restart is asked for.
  auto bootstrapped = co_await run_bootstrap_task(host, account_id, std::nullopt);
  auto connection = OSTREL_CO_TRY(std::move(bootstrapped));
  auto ready = OSTREL_CO_TRY(require_ready(std::move(connection)));
  // The restart call waits on the server: on the blocking pool.
  auto job = shell::offload([&]() -> Result<json::Value> {
    // Taken inside the job, so neither the bootstrap nor the wait for a pool thread counts toward
    // the recorded time.
    const auto started = Clock::now();
    auto restarted = restart_engine(ready, account_id);
    // The record follows the bootstrap's rule: every failure, and a success
    // whose readiness names an error.
    if (auto home = host.server_home()) {
      if (!restarted) {
        startup_diagnostics::record(*home, "engine-retry", startup_record_code(restarted.error()),
                                    elapsed_ms(started));
      } else if (const std::string *error = find_entry(restarted->readiness, "error")) {
        startup_diagnostics::record(*home, "engine-retry", startup_record_code(*error),
                                    elapsed_ms(started));
      }
    }
    // Returns only after the failure has been recorded above; past this point `restarted` holds a
    // connection.
    if (!restarted) return fail(std::move(restarted).error());
    // The engine may now run under another pid.
    if (auto home = host.server_home()) record_processes(*home, *restarted);
    // Comes after the processes are recorded, so an engine that restarted but isn't ready still
    // has its identity stored. This moves the connection out, so nothing may read `restarted`
    // afterwards.
    auto final_ready = OSTREL_TRY(require_ready(std::move(restarted).value()));
    return bootstrap_connection_json(final_ready);
  });
  // The job refers to `ready`, `host` and `account_id` in this coroutine's frame, so it has to be
  // awaited here and not handed on.
  co_return co_await std::move(job);
}

}  // namespace ostrel::veltan_server
