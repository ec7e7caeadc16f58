#pragma once
// Base64 of RFC 4648. Decoding is strict in both alphabets: no white space or
// line breaks, no character of the other alphabet, and the unused low bits of
// the last character must be zero, so every text has one decoding and every
// byte string one text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace ostrel::support {

using Bytes = std::vector<std::uint8_t>;

// Standard alphabet ("+", "/") with "=" padding to a multiple of four.
std::string encode_base64(std::span<const std::uint8_t> bytes);
std::string encode_base64(std::string_view bytes);
// Padding is required and canonical.
Result<Bytes> decode_base64(std::string_view text);

// URL-safe alphabet ("-", "_") without padding.
std::string encode_base64url(std::span<const std::uint8_t> bytes);
std::string encode_base64url(std::string_view bytes);
// "=" is refused like any other character outside the alphabet.
Result<Bytes> decode_base64url(std::string_view text);

}  // namespace ostrel::support
