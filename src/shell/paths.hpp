#pragma once
// The directories the application uses on this platform.

#include <filesystem>
#include <string>

#include "platform/home_dir.hpp"
#include "support/result.hpp"

namespace ostrel::shell {

// The home-directory lookup is the platform's; the shell's paths start from it.
using platform::absolute_home_dir;
using platform::home_dir;
using platform::HomeSources;
using platform::system_home_sources;

// An XDG base directory: the variable when it holds an absolute path, else
// `fallback` below the (absolute) home directory.
Result<std::filesystem::path> xdg_base_dir(const char *variable, const char *fallback);

class Paths {
 public:
  explicit Paths(std::string identifier) : identifier_(std::move(identifier)) {}

  // $XDG_DATA_HOME/<identifier> (default ~/.local/share).
  Result<std::filesystem::path> app_data_dir() const;
  // $XDG_DATA_HOME/<identifier>/logs (default ~/.local/share).
  Result<std::filesystem::path> app_log_dir() const;
  // $XDG_CACHE_HOME/<identifier> (default ~/.cache).
  Result<std::filesystem::path> app_cache_dir() const;
  // resources/ beside the running executable.
  Result<std::filesystem::path> resource_dir() const;

  const std::string &identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

}  // namespace ostrel::shell
