#pragma once
// Percent-encoding sets of the URL standard, applied byte by byte: every byte
// above 0x7E is in every set, so encoding UTF-8 bytes equals encoding the code
// points they spell.

#include <string>
#include <string_view>

namespace ostrel::support::url_detail {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(unsigned char c, EncodeSet set);
void append_encoded(std::string &out, unsigned char c, EncodeSet set);
std::string percent_encode(std::string_view in, EncodeSet set);
// "%41" -> "A"; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in);

// Well-formed UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool is_valid_utf8(std::string_view s);

bool is_ascii_alpha(int c);
bool is_ascii_digit(int c);
bool is_ascii_hex(int c);
char ascii_lower(char c);

}  // namespace ostrel::support::url_detail
