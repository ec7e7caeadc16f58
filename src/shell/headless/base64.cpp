/*
 * Converts bytes to padded base64 text and back, in groups of three bytes and four characters that
 * pass through one 24-bit word. The decoder accepts just the text that the encoder would produce
 * for the same bytes, so each byte string has a single spelling.
 */
#include "shell/headless/base64.hpp"

namespace ostrel::shell::headless {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(const Bytes &bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts just at the end of the final group; an '=' elsewhere reaches value_of, yields
    // -1 and fails the decode.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    int v[4];
    for (int k = 0; k < 4 - pad; ++k)
      if ((v[k] = value_of(text[i + k])) < 0) return std::nullopt;
    // Padded places count as zero, so the word keeps its layout: "TQ==" gives 19, 16, 0, 0 and the
    // word 0x4d0000, of which one byte, 0x4d, is kept.
    for (int k = 4 - pad; k < 4; ++k) v[k] = 0;
    unsigned word = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
    // Bits below the last byte must be zero (canonical form).
    if ((pad == 1 && (word & 0xff)) || (pad == 2 && (word & 0xffff))) return std::nullopt;
    out.push_back(word >> 16 & 0xff);
    if (pad < 2) out.push_back(word >> 8 & 0xff);
    if (pad < 1) out.push_back(word & 0xff);
  }
  return out;
}

}  // namespace ostrel::shell::headless
