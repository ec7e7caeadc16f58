/*
 * Trims, lower-cases and cleans UTF-8 text. The functions that go character by character step with
 * ICU's U8_NEXT, which moves the offset past one character and yields a negative value for an
 * ill-formed sequence; such a sequence counts as text and is kept. Lower-casing goes through a
 * UTF-16 string and back instead. No state is kept between calls.
 */
#include "files/text_rules.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace ostrel::files {

std::string trim_unicode_space(std::string_view text) {
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  // While begin equals length no text has been seen, so an empty or all-space input ends with
  // begin >= end. "  a b " gives begin 2 and end 5.
  std::int32_t begin = length, end = 0;
  for (std::int32_t offset = 0; offset < length;) {
    std::int32_t start = offset;
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    if (begin == length) begin = start;
    end = offset;
  }
  if (begin >= end) return {};
  return std::string(text.substr(static_cast<std::size_t>(begin),
                                 static_cast<std::size_t>(end - begin)));
}

std::string_view skip_unicode_space(std::string_view text) {
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    // A copy is advanced, so the character that stops the loop stays in the result.
    std::int32_t next = offset;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    offset = next;
  }
  return text.substr(static_cast<std::size_t>(offset));
}

std::string lower_unicode(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The length in bytes can change: U+0130 takes two, its lower case three. Offsets into the
  // result therefore need not fit the input.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool is_unsafe_name_char(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

std::string sanitize_name_chars(std::string_view text, std::size_t max_chars,
                                std::size_t max_bytes) {
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::string out;
  std::size_t chars = 0;
  for (std::int32_t offset = 0; offset < length && chars < max_chars; ++chars) {
    std::int32_t start = offset;
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    std::string_view piece = text.substr(static_cast<std::size_t>(start),
                                         static_cast<std::size_t>(offset - start));
    if (c >= 0 && is_unsafe_name_char(static_cast<char32_t>(c))) piece = "_";
    // Tested after the replacement, since "_" may be shorter than what it replaces. The first
    // piece that does not fit ends the copy: with 4 bytes allowed, "abcé" gives "abc".
    if (out.size() + piece.size() > max_bytes) break;
    out.append(piece);
  }
  return out;
}

std::string trim_spaces_and_dots(std::string_view text) {
  auto begin = text.find_first_not_of(" .");
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" .");
  // " .a.b. " has begin 2 and end 4, so three characters, "a.b", are kept with the inner full
  // stop.
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace ostrel::files
