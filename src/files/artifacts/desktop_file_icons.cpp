/*
 * Looks up a file's icon for a worker thread while the drawing happens on the main thread.
 * file_icon() turns the path into a key, tries the cache, and on a miss posts a job and waits for
 * it on a shared slot with a time limit. The cache lock is not held during that wait, so two
 * callers may draw the same icon, and the later put replaces the earlier one. "No icon" is a
 * normal result and is cached like an image.
 */
#include "files/artifacts/desktop_file_icons.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

#include "support/base64.hpp"

namespace ostrel::desktop_file_icons {

namespace fs = std::filesystem;

namespace {

bool same_time(const std::optional<struct timespec> &a, const std::optional<struct timespec> &b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec);
}

// One slot between the main-thread job and the waiting worker; the job may
// outlive the wait, so both hold it.
struct Slot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<DataUrl> value;
  bool ended = false;  // the job ran, or was dropped without running
};

// Marks the slot ended when the last copy of the job goes, so a job the
// main thread drops ends the wait at once instead of at the time-out.
struct EndMark {
  std::shared_ptr<Slot> slot;
  ~EndMark() {
    if (!slot) return;
    std::lock_guard lock(slot->mutex);
    slot->ended = true;
    slot->ready.notify_all();
  }
};

}  // namespace

// A path that isn't absolute is an error, while one that can't be resolved gives an empty success.
// Resolving links first lets several links to one file share a cache entry. Sizes are clamped: 0
// becomes 16 and 500 becomes 128.
Result<std::optional<IconKey>> prepare_icon(const std::string &path, std::uint32_t pixels) {
  if (path.empty() || path.front() != '/')
    return fail("A local absolute path is required for a system icon");
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::optional<IconKey>();
  struct stat info {};
  if (::stat(canonical.c_str(), &info) != 0) return std::optional<IconKey>();
  IconKey key;
  key.path = std::move(canonical);
  key.pixels = std::clamp(pixels, kMinPixels, kMaxPixels);
  key.modified = info.st_mtim;
  return std::optional(std::move(key));
}

// The outer optional says whether there was a hit, the inner one whether the file has an icon. The
// modification time is compared here rather than being part of the map key, so a changed file
// misses and its next put overwrites the old entry.
std::optional<DataUrl> IconCache::get(const IconKey &key, Clock::time_point now) const {
  auto found = entries_.find({key.path.native(), key.pixels});
  if (found == entries_.end()) return std::nullopt;
  const Entry &entry = found->second;
  if (!same_time(entry.modified, key.modified) || now - entry.inserted >= kEntryLife)
    return std::nullopt;
  return entry.result;
}

void IconCache::put(const IconKey &key, DataUrl result, Clock::time_point now) {
  // Expired entries go first, so a live one is evicted only if 128 remain and the id is new. Age
  // counts from insertion; hits don't extend it.
  std::erase_if(entries_, [&](const auto &item) { return now - item.second.inserted >= kEntryLife; });
  std::pair<std::string, std::uint32_t> id{key.path.native(), key.pixels};
  if (entries_.size() >= kMaxEntries && !entries_.contains(id)) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.inserted < oldest->second.inserted) oldest = it;
    }
    entries_.erase(oldest);
  }
  entries_[id] = Entry{key.modified, now, std::move(result)};
}

DataUrl png_data_url(std::string_view png) {
  if (png.size() < 8 || png.size() > kMaxPngBytes ||
      !png.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)))
    return std::nullopt;
  return "data:image/png;base64," + support::encode_base64(png);
}

support::Poisonable<IconCache> &icon_cache() {
  static support::Poisonable<IconCache> cache;
  return cache;
}

Result<DataUrl> file_icon(support::Poisonable<IconCache> &cache, const MainThread &main_thread,
                          const Renderer &render, const std::string &path,
                          std::optional<std::uint32_t> pixels, Clock::duration timeout) {
  auto key = OSTREL_TRY(prepare_icon(path, pixels.value_or(kDefaultPixels)));
  if (!key) return DataUrl();
  {
    auto guard = cache.lock();
    if (!guard) return fail("Icon cache unavailable");
    if (auto hit = guard->get(*key, Clock::now())) return *hit;
  }
  auto slot = std::make_shared<Slot>();
  auto end = std::make_shared<EndMark>();
  end->slot = slot;
  // The job copies the renderer, path and size because it may still run after this call has timed
  // out and returned.
  OSTREL_TRY(main_thread([slot, end, render, canonical = key->path, size = key->pixels] {
    // Drawn before the lock is taken; otherwise a slow render would hold the mutex and keep the
    // waiting worker from returning at its time-out.
    DataUrl result = render(canonical, size);
    std::lock_guard lock(slot->mutex);
    slot->value = std::move(result);
    slot->ready.notify_all();
  }));
  // Gives up the worker's own reference, leaving the mark to the job's copies; if kept, a dropped
  // job would not end the wait early.
  end.reset();
  DataUrl result;
  {
    std::unique_lock lock(slot->mutex);
    slot->ready.wait_for(lock, timeout, [&] { return slot->value.has_value() || slot->ended; });
    // Tests the value, not how the wait ended: a dropped job reports the same error as a time-out,
    // and neither is cached.
    if (!slot->value) return fail("System icon lookup timed out");
    result = std::move(*slot->value);
  }
  auto guard = cache.lock();
  if (!guard) return fail("Icon cache unavailable");
  // The key holds the modification time read before drawing, so if the file changed meanwhile, the
  // next lookup misses.
  guard->put(*key, result, Clock::now());
  return result;
}

}  // namespace ostrel::desktop_file_icons
