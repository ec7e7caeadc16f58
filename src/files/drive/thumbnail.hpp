#pragma once
// Cover images of drive files: answered from the "drive-covers" cache when
// possible; otherwise a PNG the web interface rendered is checked and cached,
// or the thumbnail generator renders one from the local file or sent data.
// Everything after a cache miss runs under one process-wide lock, for which
// a task waits without holding a thread.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/thumbnailer.hpp"
#include "shell/task.hpp"
#include "support/result.hpp"

namespace ostrel::drive_thumbnail {

inline constexpr std::size_t kMaxPngBytes = 20 * 1024 * 1024;
inline constexpr std::size_t kMaxCacheBytes = 20 * 1024 * 1024;
inline constexpr std::size_t kMaxSourceBytes = 20 * 1024 * 1024;
inline constexpr std::size_t kMaxRenderedChars = 524288;
inline constexpr std::size_t kMaxDataChars = 27962028;
inline constexpr std::uint32_t kMaxSide = 256;
inline constexpr const char *kCacheFolder = "drive-covers";
inline constexpr const char *kJobFailed = "thumbnail_job_failed";

// A base64 PNG, or nothing when there is no thumbnail.
using Answer = std::optional<std::string>;

struct Request {
  std::string key;
  std::string name;
  std::optional<std::string> local_path;
  std::optional<std::string> data;
  bool cache_only = false;
  std::optional<std::string> rendered_png;
};

struct Generator {
  std::filesystem::path program;  // takes -t -s 256 -o DIR SRC, writes DIR/<SRC name>.png
  std::chrono::milliseconds timeout{10000};
  std::chrono::milliseconds poll{30};
  // The generator's address space, in bytes; it reads files from outside.
  std::uint64_t address_space = platform::thumbnailer::kAddressSpaceBytes;
};

// The generator beside the running executable (or in the build tree's tools).
std::filesystem::path default_generator_program();
// Tests only: the headless harness's --thumbnailer names a stand-in generator,
// which default_generator_program() answers from then on.
void use_generator_program(std::filesystem::path program);

// "<64 hex digits>.png" of the key text.
std::string cache_file_name(const std::string &key_text);

// The command's work: the lookup on the blocking pool, then on a miss the
// turn at the lock, then the check, generation and storing on the blocking
// pool. A failed job answers kJobFailed; one that failed under the lock
// poisons it. A generator still running when the run time stops is killed.
shell::Task<Result<Answer>> read_or_generate(std::filesystem::path cache_dir, Request request,
                                             Generator generator);

Result<Answer> store_cached(const std::filesystem::path &cache_dir,
                            const std::filesystem::path &cache_file, const std::string &png);

Result<Answer> generate_with_quicklook(const std::filesystem::path &cache_dir,
                                       const std::filesystem::path &cache_file,
                                       const Request &request, const Generator &generator);

}  // namespace ostrel::drive_thumbnail
