#pragma once
// The data home, the server home and an account's profile directory: pure
// path computations from the environment and the brand. Paths and environment
// values are byte strings; nothing here assumes UTF-8 or touches the disk.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "product/build_variant.hpp"
#include "support/result.hpp"

namespace ostrel::veltan_server {

// Reads one environment variable: none when unset, its bytes when set (an
// empty value included).
using EnvLookup = std::function<std::optional<std::string>(const std::string &name)>;

// The process environment.
EnvLookup process_environment();

// The shell's home-directory lookup: none when no home directory is known.
using HomeDirLookup = std::function<std::optional<std::filesystem::path>()>;

// HOME when set and not empty, else the current user's entry in the user
// database when it is not empty, else none.
HomeDirLookup user_home_dir(EnvLookup env = process_environment());

// The one rule for every home taken from the environment: it must be absolute,
// else "{displayName} data directory must be absolute".
Result<std::filesystem::path> require_absolute_home(const build_variant::Brand &brand,
                                                    std::string candidate);

// The first set variable of the brand's `serverHomeOverrideEnv` (even when
// empty), else the user's home directory joined with the `prod` data-home
// name; must be absolute. The data home and the server home are one
// directory, found by the one home-directory lookup: a service started
// without HOME must not keep its own files where the server never looks.
Result<std::filesystem::path> data_home();
Result<std::filesystem::path> data_home(const build_variant::Brand &brand, const EnvLookup &env);
Result<std::filesystem::path> data_home(const build_variant::Brand &brand, const EnvLookup &env,
                                        const HomeDirLookup &home_dir);

// As data_home, with the home directory from the shell's lookup.
Result<std::filesystem::path> server_home(const HomeDirLookup &home_dir);
Result<std::filesystem::path> server_home(const build_variant::Brand &brand, const EnvLookup &env,
                                          const HomeDirLookup &home_dir);

// The 32 hex characters naming an account's profile directory.
std::string profile_key(std::string_view account_id);

// <home>/profiles/prod/<profile key>; never fails, relative when home is.
std::filesystem::path profile_root(const std::filesystem::path &home, std::string_view account_id);

}  // namespace ostrel::veltan_server
