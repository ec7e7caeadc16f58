// Commands of diagnostics and logs.

#include "app/commands/command_groups.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/reply.hpp"
#include "diagnostics/contacts_log.hpp"
#include "diagnostics/error_log.hpp"
#include "diagnostics/feedback_diagnostics/collect.hpp"
#include "diagnostics/feedback_diagnostics/jobs.hpp"
#include "diagnostics/payloads.hpp"
#include "diagnostics/startup_diagnostics.hpp"
#include "product/server_homes.hpp"

namespace ostrel::app_lib::commands {
namespace {

// `payload`: ErrorLogPayload. Answers {path, ok}.
Reply append_error_log(Call &call) {
  auto payload = OSTREL_TRY(call.arg<error_log::ErrorLogPayload>("payload"));
  return reply(error_log::append_command(veltan_server::data_home(), payload));
}

// `payload`: ContactsLogPayload. Answers null.
Reply append_contacts_ui_log(Call &call) {
  auto payload = OSTREL_TRY(call.arg<contacts_log::ContactsLogPayload>("payload"));
  contacts_log::append(payload);
  return reply(Status{});
}

// No arguments; blocking pool. Answers null.
shell::Task<Reply> veltan_open_startup_logs(Call &call) {
  shell::App &app = call.app();
  auto job = call.blocking(
      [&app] {
        return startup_diagnostics::veltan_open_startup_logs(veltan_server::data_home(),
                                                             app.launcher());
      },
      "Cannot open startup logs");
  co_return reply(co_await std::move(job));
}

// No arguments. Answers {directory, fallbackDirectory}.
Reply veltan_startup_log_location(Call &) {
  return reply(startup_diagnostics::veltan_startup_log_location(veltan_server::data_home()));
}

// `jobId`, `accountId`: strings; blocking pool. Answers DiagnosticBundleResult.
shell::Task<Reply> collect_feedback_diagnostics(Call &call) {
  auto job_id = OSTREL_CO_TRY(call.arg<std::string>("jobId"));
  auto account_id = OSTREL_CO_TRY(call.arg<std::string>("accountId"));
  namespace fd = feedback_diagnostics;
  if (!fd::is_valid_job_id(job_id)) co_return fail(std::string(fd::kInvalidJobId));
  if (!fd::is_valid_account_id(account_id)) co_return fail(std::string(fd::kInvalidAccount));
  auto job = OSTREL_CO_TRY(fd::Jobs::instance().start(job_id));
  // The entry goes when the task does, whether or not it ever ran.
  auto guard = std::make_shared<fd::JobGuard>(fd::Jobs::instance(), job_id);
  auto collect = call.blocking(
      [guard, job, account_id]() mutable -> Result<support::json::Value> {
        auto result = fd::collect_worker(veltan_server::data_home(), account_id, job);
        // Free the id before the answer goes out, so a caller that reuses it
        // at once is not told the job is still running.
        guard.reset();
        if (!result.ok()) return fail(std::move(result).error());
        return result->to_json();
      },
      fd::kWorkerFailed);
  co_return reply(co_await std::move(collect));
}

// `jobId`: string. Answers null.
Reply cancel_feedback_diagnostics(Call &call) {
  auto job_id = OSTREL_TRY(call.arg<std::string>("jobId"));
  namespace fd = feedback_diagnostics;
  if (!fd::is_valid_job_id(job_id)) return fail(std::string(fd::kInvalidJobId));
  return reply(fd::Jobs::instance().cancel(job_id));
}

constexpr Command kCommands[] = {
    {"append_error_log", CommandKind::Sync, append_error_log},
    {"append_contacts_ui_log", CommandKind::Sync, append_contacts_ui_log},
    {"veltan_open_startup_logs", CommandKind::AsyncBlocking, veltan_open_startup_logs},
    {"veltan_startup_log_location", CommandKind::Sync, veltan_startup_log_location},
    {"collect_feedback_diagnostics", CommandKind::AsyncBlocking, collect_feedback_diagnostics},
    {"cancel_feedback_diagnostics", CommandKind::Sync, cancel_feedback_diagnostics},
};

}  // namespace

std::span<const Command> diagnostics_commands() { return kCommands; }

}  // namespace ostrel::app_lib::commands
