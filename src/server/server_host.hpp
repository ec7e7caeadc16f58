#pragma once
// What the local server commands need of the application, as plain values so
// that they run and are tested without a shell: the resource directory, the
// server home, the updater's services-stopping flag and the bootstrap
// settings. The commands are tasks: they wait for LIFECYCLE_LOCK without a
// thread and run the bootstrap and their other blocking calls on the run
// time's blocking pool (or, run inline, on the calling thread).

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/bootstrap.hpp"
#include "server/connection.hpp"
#include "shell/task.hpp"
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
  // The bootstrap that runs on the blocking pool while LIFECYCLE_LOCK is
  // held; tests stand in one that fails.
  std::function<Result<BootstrapConnection>(const BootstrapRequest &, const BootstrapSettings &,
                                            const std::atomic<bool> *services_stopping)>
      worker = bootstrap_locked;
};

// The account check, the resources, the home, then the worker on the
// blocking pool under LIFECYCLE_LOCK.
shell::Task<Result<BootstrapConnection>> run_bootstrap_task(ServerHost host, std::string account_id,
                                                            std::optional<std::string> directory);

}  // namespace ostrel::veltan_server
