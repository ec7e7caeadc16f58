#pragma once
// What the local server commands need of the application, as plain values so
// that they run and are tested without a shell: the resource directory, the
// server home, the updater's services-stopping flag, the bootstrap settings
// and the blocking pool.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/bootstrap.hpp"
#include "server/connection.hpp"
#include "support/result.hpp"

namespace ostrel::veltan_server {

struct ServerHost {
  // The shell's resource directory.
  std::function<Result<std::filesystem::path>()> resource_dir;
  // veltan_server::server_home with the shell's home lookup.
  std::function<Result<std::filesystem::path>()> server_home;
  // DesktopUpdater's services-stopping flag; null when no updater is registered.
  const std::atomic<bool> *services_stopping = nullptr;
  BootstrapSettings settings;
  // Runs a blocking job on the blocking pool and waits; false when the job
  // failed or was cancelled. Empty: run on the calling thread.
  std::function<bool(const std::function<void()> &job)> run_blocking;
};

// The account check, the resources, the home, then the worker on the
// blocking pool.
Result<BootstrapConnection> run_bootstrap_task(const ServerHost &host, std::string_view account_id,
                                               const std::optional<std::string> &directory);

}  // namespace ostrel::veltan_server
