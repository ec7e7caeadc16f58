/*
 * Turns bytes into base64 text and back through one encoder and one decoder, which the thin public
 * functions hand an alphabet or its reverse table. The reverse tables are built at compile time
 * from the strings the encoder indexes, so the two directions cannot drift apart. Padding is
 * handled outside the decoder: the standard form checks the length and strips it first, the
 * URL-safe form passes its text straight on.
 */
#include "support/base64.hpp"

#include <array>

namespace ostrel::support {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Cannot clash with a decoded value, which is at most 63.
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> reverse(std::string_view alphabet) {
  std::array<std::uint8_t, 256> table{};
  for (auto& t : table) t = kInvalid;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    // The cast keeps a character above 127 from becoming a negative index where char is signed.
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto kStandardReverse = reverse(kStandard);
constexpr auto kUrlSafeReverse = reverse(kUrlSafe);

std::string encode(std::span<const std::uint8_t> in, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  // One byte left, say 0x4d, gives the values 19 and 16: "TQ", then "==" if padded.
  const std::size_t rest = in.size() - i;
  if (rest == 1) {
    const std::uint32_t n = in[i] << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Decodes `text` (padding already removed) in the alphabet of `table`.
Result<Bytes> decode(std::string_view text, const std::array<std::uint8_t, 256>& table) {
  // A lone last character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return fail("invalid base64 length " + std::to_string(text.size()));
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t v = table[static_cast<unsigned char>(text[i])];
    if (v == kInvalid) return fail("invalid base64 character at offset " + std::to_string(i));
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      // For "TQ", 19 and 16 make 1232 in 12 bits: 77 goes out and the low 4 bits, here zero, stay.
      // Masking off what was written keeps acc small however long the text is.
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // A last group of 2 or 3 characters leaves 4 or 2 bits that must be zero.
  if (acc != 0) {
    return fail("invalid base64 trailing bits at offset " + std::to_string(text.size() - 1));
  }
  return out;
}

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) { return encode(bytes, kStandard, true); }
std::string encode_base64(std::string_view bytes) { return encode_base64(as_bytes(bytes)); }

Result<Bytes> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid base64 length " + std::to_string(text.size()));
  std::size_t body = text.size();
  // At most two are dropped; the table refuses any further "=". As the length is a multiple of
  // four, two or three characters then remain in the last group.
  if (body > 0 && text[body - 1] == '=') --body;
  if (body > 0 && text[body - 1] == '=') --body;
  return decode(text.substr(0, body), kStandardReverse);
}

std::string encode_base64url(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrlSafe, false); }
std::string encode_base64url(std::string_view bytes) { return encode_base64url(as_bytes(bytes)); }

Result<Bytes> decode_base64url(std::string_view text) { return decode(text, kUrlSafeReverse); }

}  // namespace ostrel::support
