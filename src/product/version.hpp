#pragma once
// Who this build is: its product name, identifier, version, and the public key
// that update packages must be signed against.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ostrel::product {

inline constexpr std::string_view kProductName = "Ostrel";
inline constexpr std::string_view kIdentifier = "example.ostrel.desktop";
inline constexpr std::string_view kVersion = "2.1.4";

// base64 of the minisign public-key file whose secret half signs update
// packages. The secret is kept by release engineering, never in this tree.
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDdCOTEzNjkwNTc4RkIzMwpSV1F6KzNnRmFSTzVSeGVCcnMzNi9zVzZ5MXUwdi9kTmZUaE1UOVFHYWVnMW03R3orWnlKbXVsawo=";

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build_metadata;
  friend bool operator==(const Version &, const Version &) = default;
};

// Semantic version "MAJOR.MINOR.PATCH[-pre][+build]".
Result<Version> parse_version(std::string_view text);

}  // namespace ostrel::product
