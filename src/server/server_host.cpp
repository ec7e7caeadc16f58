/*
 * Gathers what a bootstrap needs and runs the host's worker under the lifecycle lock, turning
 * failures along the way into error results.
 */
#include "server/server_host.hpp"

#include "server/messages.hpp"
#include "shell/async_mutex.hpp"

namespace ostrel::veltan_server {

shell::Task<Result<BootstrapConnection>> run_bootstrap_task(ServerHost host, std::string account_id,
                                                            std::optional<std::string> directory) {
  // Comes before any path lookup, so a bad account id is refused without touching the resources or
  // the lock.
  OSTREL_CO_TRY(check_account_id(account_id));
  BootstrapRequest request;
  request.resources = OSTREL_CO_TRY(resolve_server_resources(
      host.resource_dir ? host.resource_dir()
                        : Result<std::filesystem::path>(fail("no resource directory"))));
  if (!host.server_home) co_return fail(branded("Cannot locate the user directory"));
  request.home = OSTREL_CO_TRY(host.server_home());
  request.account_id = std::move(account_id);
  request.directory = std::move(directory);

  // Every bootstrap, update install and proxy save runs alone; the waiting
  // ones hold no thread.
  auto run = shell::blocking_locked(lifecycle_lock(), [&] {
    // The references stay valid because `request` and `host` live in this coroutine's frame, which
    // waits for the job below.
    return host.worker(request, host.settings, host.services_stopping);
  });
  auto job = co_await std::move(run);
  if (!job) co_return fail("update_server_unavailable");
  if (!job->ok()) co_return fail(branded("{displayName} Server bootstrap worker failed"));
  // The worker's own result, success or error, passes through unchanged; the two checks above
  // cover only a job that gave none.
  co_return std::move(job->value());
}

}  // namespace ostrel::veltan_server
