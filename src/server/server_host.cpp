#include "server/server_host.hpp"

#include "server/messages.hpp"

namespace ostrel::veltan_server {

Result<BootstrapConnection> run_bootstrap_task(const ServerHost &host, std::string_view account_id,
                                               const std::optional<std::string> &directory) {
  OSTREL_TRY(check_account_id(account_id));
  BootstrapRequest request;
  request.resources = OSTREL_TRY(resolve_server_resources(
      host.resource_dir ? host.resource_dir()
                        : Result<std::filesystem::path>(fail("no resource directory"))));
  if (!host.server_home) return fail(branded("Cannot locate the user directory"));
  request.home = OSTREL_TRY(host.server_home());
  request.account_id = std::string(account_id);
  request.directory = directory;

  std::optional<Result<BootstrapConnection>> result;
  auto job = [&] {
    result.emplace(bootstrap_worker(request, host.settings, host.services_stopping));
  };
  bool finished = true;
  if (host.run_blocking) {
    finished = host.run_blocking(job);
  } else {
    try {
      job();
    } catch (...) {
      finished = false;
    }
  }
  if (!finished || !result) return fail(branded("{displayName} Server bootstrap worker failed"));
  return std::move(*result);
}

}  // namespace ostrel::veltan_server
