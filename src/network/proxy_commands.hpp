#pragma once
// The bodies of the three proxy commands: show the stored settings with the
// system's proxies, store new settings and restart the local server around
// the write, and try one request through the proxy given settings describe.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "network/network_proxy.hpp"
#include "shell/async_mutex.hpp"
#include "shell/task.hpp"
#include "support/result.hpp"

namespace ostrel::network_proxy {

// The running local servers, found before a save and restarted after it.
class PreparedServices {
 public:
  virtual ~PreparedServices() = default;
  virtual Status stop() = 0;
  virtual Status recover() = 0;
};

struct SaveContext {
  // Serialises the save with server bootstraps and update installs.
  shell::AsyncMutex *lifecycle_lock = nullptr;
  // DesktopUpdater's services-stopping flag; null when no updater is registered.
  const std::atomic<bool> *services_stopping = nullptr;
  std::function<Result<std::filesystem::path>()> server_home;
  std::function<Result<std::unique_ptr<PreparedServices>>()> prepare;
  SystemProxySource system_source;
};

Result<support::json::Value> proxy_get(const Result<std::filesystem::path> &data_home,
                                       const SystemProxySource &source);

// Reads the old settings, writes the new ones, stops and recovers the server;
// on a failed restart writes the old settings back.
Status apply_settings(const std::filesystem::path &data_home, const ProxySettings &settings,
                      PreparedServices &services);

// The text of a save whose blocking job failed.
inline constexpr std::string_view kWorkerFailed = "network_proxy_worker_failed";

// The whole save: the turn at the lifecycle lock, awaited without a thread,
// then the save on the blocking pool while it is held.
shell::Task<Status> apply_worker(SaveContext context, ProxySettings settings);

struct ProxyTestResult {
  std::uint16_t status = 0;
  std::uint64_t duration_ms = 0;
};

struct ProxyTestTarget {
  std::string service_url;
  std::chrono::milliseconds timeout{5000};
  // Tests only: a CA file and host-to-address overrides for the client.
  std::string ca_file;
  std::vector<std::string> resolve;
};

// One GET of the service URL through the proxy of `env`; the body is not read.
Result<ProxyTestResult> proxy_test_request(const ProxyEnv &env, const ProxyTestTarget &target);

support::json::Value test_result_json(const ProxyTestResult &result);

}  // namespace ostrel::network_proxy
