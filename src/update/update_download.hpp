#pragma once
// The download of the offered package: from the cache when it already holds
// the verified package, else over HTTPS with throttled progress, verified,
// then stored in the cache.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "update/desktop_updater.hpp"

namespace ostrel::desktop_updater {

// At most one progress message a second, the first at once, and one for the
// chunk that completes a known total.
class DownloadProgressThrottle {
 public:
  using Duration = std::chrono::steady_clock::duration;
  // (total, downloaded) to emit, or nothing.
  std::optional<std::pair<std::optional<std::uint64_t>, std::uint64_t>> record(
      std::uint64_t chunk, std::optional<std::uint64_t> total, Duration now);

 private:
  std::optional<Duration> last_;
  std::uint64_t downloaded_ = 0;
  bool completion_emitted_ = false;
};

// Content-Length as an unsigned decimal ("+10" is 10); nothing when unparsable.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

using ProgressSink = std::function<void(const Json &progress)>;

struct DownloadRequest {
  bool updater_enabled = false;
  Result<std::filesystem::path> cache_dir = fail("update_cache_path_unavailable");
  ProgressSink progress;
  DiagnosticsSink diagnostics;
  desktop_update_cache::SpaceQuery space = desktop_update_cache::available_space;
};

// The command's body: null when the verified package is in the cache.
Status download_desktop_update(DesktopUpdater &updater, const DownloadRequest &request);

}  // namespace ostrel::desktop_updater
