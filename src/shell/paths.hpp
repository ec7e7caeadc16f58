#pragma once
// The directories the application uses on this platform.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace ostrel::shell {

// Where the home-directory lookup reads: HOME (none when unset) and the
// current user's entry in the system's user database (none when there is no
// entry). Tests replace them.
struct HomeSources {
  std::function<std::optional<std::string>()> home_variable;
  std::function<std::optional<std::filesystem::path>()> user_database;
};

// The process's HOME and the user database through getpwuid_r.
HomeSources system_home_sources();

// The one home-directory lookup of the program: HOME when it is set and not
// empty, else the user database's home directory when it is not empty.
Result<std::filesystem::path> home_dir(const HomeSources &sources);
Result<std::filesystem::path> home_dir();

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
