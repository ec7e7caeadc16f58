#pragma once
// The user's home directory, as the program looks it up everywhere.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace ostrel::platform {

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

// The same home, refused unless it is absolute: a relative HOME would put
// every folder below it under the working directory.
Result<std::filesystem::path> absolute_home_dir(const HomeSources &sources);
Result<std::filesystem::path> absolute_home_dir();

}  // namespace ostrel::platform
