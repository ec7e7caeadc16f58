#pragma once
// Hexadecimal text of bytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace ostrel::support {

// Lower-case, two digits per byte.
std::string encode_hex(std::span<const std::uint8_t> bytes);
std::string encode_hex(std::string_view bytes);
// An even number of digits, either case, nothing else (no "0x", no spaces).
Result<std::vector<std::uint8_t>> decode_hex(std::string_view text);

}  // namespace ostrel::support
