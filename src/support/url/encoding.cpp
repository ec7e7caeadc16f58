/*
 * Percent-encodes and decodes bytes, checks UTF-8 and classifies ASCII characters without regard
 * to the locale. One membership test decides which bytes are escaped, and both the single-byte and
 * the whole-string encoder go through it. The functions keep no state and have no required order.
 */
#include "support/url/encoding.hpp"

#include <cstdint>

namespace ostrel::support::url_detail {

// These tests take an int so that parse_ipv6 can pass -1 for the end of input, which matches no
// class.
bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The tests build up: Path holds all of Query, and Userinfo all of Path. Fragment and SpecialQuery
// branch off early because they are not subsets of Path's additions. "%" is in no set, so escapes
// already in the input are not encoded twice.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::C0Control) return false;
  if (set == EncodeSet::Fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  // query set
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
  if (set == EncodeSet::Query) return false;
  if (set == EncodeSet::SpecialQuery) return c == '\'';
  // path set
  if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
  if (set == EncodeSet::Path) return false;
  // userinfo set
  return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

void append_encoded(std::string &out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

std::string percent_encode(std::string_view in, EncodeSet set) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

namespace {
// Callers must have checked the character with is_ascii_hex; anything else gives a meaningless
// number.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
}  // namespace

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // Decoded bytes are not scanned again, so "%2541" becomes "%41" and not "A". A cut-off escape
    // such as "%4" at the end is copied as it is.
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cb & 0x3F);
    }
    // The smallest code point that needs each length, indexed by `len`. It catches overlong forms:
    // C0 80 decodes to 0, below 0x80, and is refused.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace ostrel::support::url_detail
