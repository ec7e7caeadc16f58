#pragma once
// The desktop's icon of a local file as a PNG data URL. Rendering needs the
// toolkit and runs on the main thread; results (an icon or none) are kept in
// a small process-wide cache for 300 s.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/poison_mutex.hpp"
#include "support/result.hpp"

namespace ostrel::shell {
class App;
}

namespace ostrel::desktop_file_icons {

inline constexpr std::uint32_t kMinPixels = 16;
inline constexpr std::uint32_t kMaxPixels = 128;
inline constexpr std::uint32_t kDefaultPixels = 32;
inline constexpr std::size_t kMaxEntries = 128;
inline constexpr std::chrono::seconds kEntryLife{300};
inline constexpr std::chrono::seconds kRenderTimeout{5};
inline constexpr std::size_t kMaxPngBytes = 256 * 1024;

using DataUrl = std::optional<std::string>;
using Clock = std::chrono::steady_clock;

struct IconKey {
  std::filesystem::path path;  // canonical
  std::uint32_t pixels = kDefaultPixels;
  std::optional<struct timespec> modified;
};

// Nothing when no icon is possible (the file cannot be resolved or stat'ed).
Result<std::optional<IconKey>> prepare_icon(const std::string &path, std::uint32_t pixels);

class IconCache {
 public:
  // A hit carries the cached result (which may be no icon).
  std::optional<DataUrl> get(const IconKey &key, Clock::time_point now) const;
  void put(const IconKey &key, DataUrl result, Clock::time_point now);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::optional<struct timespec> modified;
    Clock::time_point inserted;
    DataUrl result;
  };
  struct Hash {
    std::size_t operator()(const std::pair<std::string, std::uint32_t> &key) const {
      return std::hash<std::string>()(key.first) ^ (std::hash<std::uint32_t>()(key.second) << 1);
    }
  };
  std::unordered_map<std::pair<std::string, std::uint32_t>, Entry, Hash> entries_;
};

// "data:image/png;base64,..." of 8 to 262,144 bytes starting like a PNG.
DataUrl png_data_url(std::string_view png);

// Renders on the calling (main) thread; nothing when there is no usable icon.
using Renderer = std::function<DataUrl(const std::filesystem::path &, std::uint32_t)>;

namespace platform {
// GIO content type -> icon theme -> PNG.
DataUrl render(const std::filesystem::path &canonical, std::uint32_t pixels);
}  // namespace platform

// Posts a job to the main thread.
using MainThread = std::function<Status(std::function<void()>)>;

// The command's blocking part, with its own cache.
Result<DataUrl> file_icon(support::Poisonable<IconCache> &cache, const MainThread &main_thread,
                          const Renderer &render, const std::string &path,
                          std::optional<std::uint32_t> pixels,
                          Clock::duration timeout = kRenderTimeout);

// The process-wide cache.
support::Poisonable<IconCache> &icon_cache();

}  // namespace ostrel::desktop_file_icons
