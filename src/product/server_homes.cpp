/*
 * Computes where the server keeps its data and where each account's profile lies below that. The
 * shorter overloads fill in the process-wide brand and environment, and all of them end in the
 * three-argument data_home, which tries the override variables first and the user's home directory
 * second. Both results pass through require_absolute_home. Lookups come in as functions, so a
 * caller can supply its own environment.
 */
#include "product/server_homes.hpp"

#include <cstdlib>

#include "platform/home_dir.hpp"
#include "product/service_environment.hpp"
#include "support/crypto.hpp"
#include "support/hex.hpp"

namespace ostrel::veltan_server {
namespace {

constexpr std::string_view kNoUserDirectory = "Cannot locate the user directory";

// Candidate from the override variables: the first one that is set wins,
// whatever its value.
std::optional<std::string> override_value(const build_variant::Brand &brand, const EnvLookup &env) {
  for (const auto &name : brand.server_home_override_env) {
    // The test is for presence, not content: a variable set to an empty string is returned here,
    // ends the search and is then refused as not absolute, instead of falling back to the home
    // directory.
    if (auto value = env(name)) return value;
  }
  return std::nullopt;
}

std::string join_home(std::string home, const std::string &name) {
  // "/home/u" gains a slash and "/" does not get a second one. An empty home stays without one, so
  // the result is relative and gets refused instead of landing in the root directory.
  if (!home.empty() && home.back() != '/') home.push_back('/');
  return home + name;
}

// The profile key input: ["prod",<id>] with the minimal JSON string escapes;
// every other byte, non-ASCII included, stands as it is.
void append_json_string(std::string &out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    // Plain char may be signed; without this cast the bytes from 0x80 up could compare as less
    // than 0x20 and be escaped as control characters.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xf]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

Result<std::filesystem::path> require_absolute_home(const build_variant::Brand &brand,
                                                    std::string candidate) {
  // The empty test must come first, since front() on an empty string is undefined. A value such as
  // "~/data" is refused too, as no tilde is expanded.
  if (candidate.empty() || candidate.front() != '/')
    return fail(brand.display_name + " data directory must be absolute");
  return std::filesystem::path(std::move(candidate));
}

EnvLookup process_environment() {
  return [](const std::string &name) -> std::optional<std::string> {
    const char *value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

HomeDirLookup user_home_dir(EnvLookup env) {
  return [env = std::move(env)]() -> std::optional<std::filesystem::path> {
    auto sources = platform::system_home_sources();
    // HOME is read through the given lookup, so it follows the caller's environment. The inner
    // lambda borrows env from the outer one, which is enough because sources does not outlive this
    // call.
    sources.home_variable = [&env] { return env("HOME"); };
    auto home = platform::home_dir(sources);
    if (!home) return std::nullopt;
    return *home;
  };
}

Result<std::filesystem::path> data_home() {
  return data_home(build_variant::brand(), process_environment());
}

Result<std::filesystem::path> data_home(const build_variant::Brand &brand, const EnvLookup &env) {
  return data_home(brand, env, user_home_dir(env));
}

Result<std::filesystem::path> data_home(const build_variant::Brand &brand, const EnvLookup &env,
                                        const HomeDirLookup &home_dir) {
  // With an override set, the home directory is never looked up, so a missing home does no harm.
  if (auto value = override_value(brand, env))
    return require_absolute_home(brand, std::move(*value));
  auto home = home_dir();
  if (!home) return fail(std::string(kNoUserDirectory));
  return require_absolute_home(brand, join_home(home->native(), brand.data_homes.prod));
}

Result<std::filesystem::path> server_home(const HomeDirLookup &home_dir) {
  return server_home(build_variant::brand(), process_environment(), home_dir);
}

Result<std::filesystem::path> server_home(const build_variant::Brand &brand, const EnvLookup &env,
                                          const HomeDirLookup &home_dir) {
  return data_home(brand, env, home_dir);
}

// Hashes a JSON array such as ["prod","u1"] and keeps the first 32 hex digits, which is 128 bits
// of the SHA-256. Quoting and escaping keep the two parts apart whatever bytes the id holds. Any
// change to this form, even a space, would give existing accounts a different directory.
std::string profile_key(std::string_view account_id) {
  std::string input = "[";
  append_json_string(input, service_environment::BUILD_ENVIRONMENT);
  input.push_back(',');
  append_json_string(input, account_id);
  input.push_back(']');
  return support::encode_hex(support::sha256(input)).substr(0, 32);
}

std::filesystem::path profile_root(const std::filesystem::path &home, std::string_view account_id) {
  // Only the hashed key enters the path, so slashes or dots in an account id cannot lead out of
  // the profiles directory.
  return home / "profiles" / std::string(service_environment::BUILD_ENVIRONMENT) /
         profile_key(account_id);
}

}  // namespace ostrel::veltan_server
