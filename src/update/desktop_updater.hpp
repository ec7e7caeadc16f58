#pragma once
// The update check: the endpoint, the release manifest of the update
// service, the version order, and the offer kept in DesktopUpdater for the
// download and the install. Runs without a shell so it is tested directly;
// the commands supply the application's values.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/http/client.hpp"
#include "support/json/json.hpp"
#include "support/result.hpp"
#include "support/url/url.hpp"
#include "update/desktop_update_cache.hpp"
#include "update/desktop_updater_state.hpp"

namespace ostrel::desktop_updater {

using Json = support::json::Value;
namespace http = support::http;

inline constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

// The update platform the endpoint and the artifact identity name.
struct UpdateTarget {
  std::string os;
  std::string arch;
  // The manifest's key for per-platform entries: "<os>-<arch>".
  std::string target() const { return os + "-" + arch; }
};

struct PendingUpdate {
  std::string version;          // the release's
  std::string current_version;  // the running one
  std::string target;
  std::string download_url;
  std::string signature;  // base64 of the minisign signature file
  http::Headers headers;  // emptied by the check: no bearer token to the package host
  std::chrono::seconds download_timeout{1800};
  http::ClientConfig client;  // the check's client settings, reused for the download
  desktop_update_cache::ArtifactIdentity identity;
};

// Sends one {event, details} on the diagnostics channel; a failed send is ignored.
using DiagnosticsSink = std::function<void(std::string_view event, Json details)>;

// Error text, no endpoint (unsupported platform), or the endpoint.
Result<std::optional<support::Url>> update_endpoint(std::string_view base_url, std::string_view os,
                                                    std::string_view arch);

// Query, fragment, user name and password removed.
std::string diagnostic_url(const support::Url &url);
std::string diagnostic_url(std::string_view url);

// Semantic Versioning precedence, build metadata last as a tie-break
// (empty first). Unparsable versions are never newer.
bool is_newer(std::string_view release, std::string_view running);

// {version, notes, pub_date, url, signature} of a parsed manifest; the signature is never included.
Json release_summary(const Json &manifest);

struct CheckRequest {
  bool updater_enabled = false;  // the brand's `updater` flag
  std::string service_url;       // the build environment's `service`
  std::string access_token;
  UpdateTarget platform;
  std::string current_version;
  Result<std::filesystem::path> cache_dir = fail("update_cache_path_unavailable");
  Result<std::string> public_key = fail("update_signature_invalid_key");
  http::ClientConfig client;  // tests: the test CA and resolve entries
  DiagnosticsSink diagnostics;
};

// The whole check: null, or a DesktopUpdateStatus {version, currentVersion, artifactId, ready}.
Result<Json> check_desktop_update(DesktopUpdater &updater, const CheckRequest &request);

// Clears `busy` when it goes, by whatever path.
class BusyGuard {
 public:
  static Result<BusyGuard> acquire(DesktopUpdater &updater);
  BusyGuard(BusyGuard &&other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  BusyGuard &operator=(BusyGuard &&) = delete;
  // Leaves `busy` set: the process is restarting.
  void keep() noexcept { flag_ = nullptr; }
  ~BusyGuard() {
    if (flag_ != nullptr) flag_->store(false);
  }

 private:
  explicit BusyGuard(std::atomic<bool> *flag) : flag_(flag) {}
  std::atomic<bool> *flag_;
};

// Moves the offer out of `pending`: kPoisoned, "update_missing", or the offer.
Result<std::shared_ptr<PendingUpdate>> take_pending(DesktopUpdater &updater);
// Moves it back; kPoisoned (the offer is dropped) when the lock is poisoned.
Status put_back_pending(DesktopUpdater &updater, std::shared_ptr<PendingUpdate> offer);

}  // namespace ostrel::desktop_updater
