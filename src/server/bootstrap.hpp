#pragma once
// The run of the local server's bootstrap program: the account check, the
// directories, the exact command line and environment, the bounded reader of
// its output, the mapping of its exit, the start-up record of each failure,
// and the two process-wide statics LIFECYCLE_LOCK and CREDENTIAL_CONNECTION.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "product/service_endpoints.hpp"
#include "server/connection.hpp"
#include "shell/async_mutex.hpp"
#include "support/poison_mutex.hpp"
#include "support/result.hpp"

namespace ostrel::veltan_server {

inline constexpr std::size_t kMaxConnectionBytes = 131'072;

struct BootstrapLimits {
  std::chrono::milliseconds deadline{45'000};
  // After the program exits, how long the reader may still wait for end of
  // file before it takes what the pipe holds.
  std::chrono::milliseconds exit_grace{500};
};

// What a run needs of the brand and the build environment.
struct BootstrapSettings {
  std::vector<std::string> foreign_home_env;
  service_environment::ServiceEndpoints endpoints;
  BootstrapLimits limits;
};

// From the compiled-in brand and the build environment's endpoints.
BootstrapSettings default_bootstrap_settings();

struct ServerResources {
  std::filesystem::path program;    // <resources>/bin/veltan-server
  std::filesystem::path resources;  // <resource dir>/veltan-server
};

struct BootstrapRequest {
  ServerResources resources;
  std::filesystem::path home;
  std::string account_id;
  std::optional<std::string> directory;
};

// 1 to 200 bytes, no NUL, "/" or "\"; else "Invalid {displayName} account".
Status check_account_id(std::string_view account_id);

// From the shell's resource directory (or its error, which is dropped).
Result<ServerResources> resolve_server_resources(const Result<std::filesystem::path> &resource_dir);

// The program's arguments, in order, for a workspace directory.
std::vector<std::string> bootstrap_arguments(const BootstrapRequest &request,
                                             const service_environment::ServiceEndpoints &endpoints,
                                             const std::filesystem::path &workspace);

// Runs the program once and validates what it printed; records every failure
// (and a success whose readiness holds an "error") in the start-up record.
Result<BootstrapConnection> run_bootstrap(const BootstrapRequest &request,
                                          const BootstrapSettings &settings);

// Keeps the identities of the connection's processes in its profile, for the
// update's stop to tell them from later holders of their pids (a failure is
// only logged).
void record_processes(const std::filesystem::path &home, const BootstrapConnection &connection);

// The error text for a program that did not exit with status 0.
std::string server_exit_error(const platform::ExitStatus &status, std::string_view output);

// The start-up record code of an error text: a known code, else "SERVER_START_FAILED".
std::string startup_record_code(std::string_view error);

// Serialises every bootstrap, update install and proxy-settings save. Tasks
// wait for it without a thread.
shell::AsyncMutex &lifecycle_lock();

struct CachedConnection {
  std::filesystem::path home;
  BootstrapConnection connection;
};
// The last successful bootstrap's connection and the home it ran for.
support::Poisonable<std::optional<CachedConnection>> &credential_connection();
// Replaces the cached entry after a successful bootstrap (a poisoned slot is
// left as it is). Callers hold LIFECYCLE_LOCK.
void remember_connection(const std::filesystem::path &home, const BootstrapConnection &connection);
// After a recovery: the cached entry follows its own account's new instance;
// an entry of another account or home stays as it is, and an empty slot
// stays empty. Callers hold LIFECYCLE_LOCK.
void refresh_connection(const std::filesystem::path &home, const BootstrapConnection &connection);

// The blocking worker, run with LIFECYCLE_LOCK held: the update flag (null:
// no updater), run_bootstrap, then the cache.
Result<BootstrapConnection> bootstrap_locked(const BootstrapRequest &request,
                                             const BootstrapSettings &settings,
                                             const std::atomic<bool> *services_stopping);

}  // namespace ostrel::veltan_server
