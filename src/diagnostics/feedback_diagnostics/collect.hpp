#pragma once
// The diagnostics bundle: the log files of the last 12 hours under the data
// home, each cut to its window and packed under a size budget, joined into
// one zip with a manifest.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "diagnostics/feedback_diagnostics/jobs.hpp"
#include "support/json/json.hpp"
#include "support/result.hpp"
#include "support/time.hpp"

namespace ostrel::feedback_diagnostics {

inline constexpr std::uint64_t kArchiveLimit = 10'485'760;
inline constexpr std::uint64_t kInputBudget = 536'870'912;
inline constexpr std::int64_t kWindowMs = 43'200'000;
inline constexpr std::size_t kMaxCandidates = 128;
inline constexpr std::size_t kDirectoryScanLimit = 4096;
inline constexpr std::size_t kListedSkipLimit = 256;
inline constexpr std::size_t kMaxNameBytes = 128;

struct DiagnosticBundleResult {
  std::string filename;
  std::vector<std::uint8_t> bytes;

  // {"filename": ..., "bytes": [numbers]}
  support::json::Value to_json() const;
};

struct CollectOptions {
  std::uint64_t archive_limit = kArchiveLimit;
  std::uint64_t input_budget = kInputBudget;
  support::SystemTime now = std::chrono::system_clock::now();
  // About the same instant on the monotonic clock. A log written to after
  // `now`, while the bundle is listed, is live rather than from the future.
  std::chrono::steady_clock::time_point steady_now = std::chrono::steady_clock::now();
  // Where the scratch directory goes (the system's temporary directory by default).
  std::filesystem::path temp_dir;
  // Called once the candidates are listed, before any is read (tests change
  // files there).
  std::function<void()> listed;
};

// A quarter of the archive limit below 512 KiB, else 128 KiB.
std::uint64_t candidate_budget(std::uint64_t archive_limit);

// Whether a name is collected from a source root ("desktop", "server",
// "opencode", "avatar").
bool accepts_name(std::string_view source, std::string_view name);

// The job's temporary directory, removed with its contents when dropped.
class Scratch {
 public:
  static Result<Scratch> create(const std::filesystem::path &parent);
  Scratch(Scratch &&other) noexcept : path_(std::exchange(other.path_, {})) {}
  Scratch &operator=(Scratch &&) = delete;
  ~Scratch();
  const std::filesystem::path &path() const { return path_; }
  // Removes it now; later drops do nothing.
  Status remove();

 private:
  explicit Scratch(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Collects the bundle of `home` (canonicalised) and the account's profile
// directory under it.
Result<DiagnosticBundleResult> collect_bundle(const std::filesystem::path &home,
                                              std::string_view account_id, const JobContext &job,
                                              const CollectOptions &options = {});

// The job body: holds the job's registry entry until it ends.
Result<DiagnosticBundleResult> collect_worker(const Result<std::filesystem::path> &data_home,
                                              const std::string &account_id,
                                              const JobContext &job);

}  // namespace ostrel::feedback_diagnostics
