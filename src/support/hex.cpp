/*
 * Turns bytes into lower-case hex text and hex text back into bytes. Both encode_hex overloads end
 * in the span version, which looks up each half of a byte in a digit table; decode_hex reads pairs
 * through digit_value, whose -1 marks a character that is no digit.
 */
#include "support/hex.hpp"

namespace ostrel::support {
namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string encode_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string encode_hex(std::string_view bytes) {
  return encode_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return fail("odd number of hex digits: " + std::to_string(text.size()));
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit_value(text[i]);
    const int lo = digit_value(text[i + 1]);
    // The high digit is tested first, so the reported offset is that of the first bad character.
    if (hi < 0) return fail("invalid hex character at offset " + std::to_string(i));
    if (lo < 0) return fail("invalid hex character at offset " + std::to_string(i + 1));
    // "a5" gives 10 << 4 | 5 = 165.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace ostrel::support
