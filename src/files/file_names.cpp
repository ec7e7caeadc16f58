/*
 * Walks names as UTF-8, one code point at a time, for two separate jobs. A relative path is
 * accepted or refused as a whole and not altered, while an attachment name is not refused but
 * rewritten. Both rely on next_char moving forward by at least one byte, so an invalid sequence
 * ends the check or costs an underscore instead of stalling a loop.
 */
#include "files/file_names.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

namespace ostrel::chat_attachments {
namespace {

constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::size_t kMaxPieces = 32;
constexpr std::size_t kMaxStemBytes = 200;
constexpr std::size_t kMaxExtensionBytes = 33;

// The code point at `offset`, advancing it; a negative value for an invalid sequence.
UChar32 next_char(std::string_view text, std::size_t &offset) {
  UChar32 c = 0;
  // `offset` must be below the text's size: U8_NEXT reads the lead byte before it checks any
  // bound. The loops here test that first.
  auto i = static_cast<int32_t>(offset);
  U8_NEXT(reinterpret_cast<const uint8_t *>(text.data()), i, static_cast<int32_t>(text.size()), c);
  offset = static_cast<std::size_t>(i);
  return c;
}

bool is_control(UChar32 c) { return (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F); }

bool is_reserved_char(UChar32 c) {
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

// The stem of a piece for the device-name test: up to the first full stop,
// trailing Unicode white space removed, ASCII letters upper-cased.
std::string device_stem(std::string_view piece) {
  // The test covers names with an extension too: "con .txt" gives "con ", then "con", then "CON",
  // and is refused.
  std::string_view stem = piece.substr(0, piece.find('.'));
  // Walk forwards, remembering where the last non-white-space character ended.
  std::size_t keep = 0;
  for (std::size_t offset = 0; offset < stem.size();) {
    UChar32 c = next_char(stem, offset);
    if (c < 0 || !u_isUWhiteSpace(c)) keep = offset;
  }
  std::string out(stem.substr(0, keep));
  for (char &ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

bool is_device_name(std::string_view piece) {
  const std::string stem = device_stem(piece);
  if (stem.size() < 3) return false;
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  std::string_view prefix = std::string_view(stem).substr(0, 3);
  if (prefix != "COM" && prefix != "LPT") return false;
  std::string_view rest = std::string_view(stem).substr(3);
  // One byte after the prefix must be a digit from 1 to 9, so "COM1" matches while "COM0" and
  // "COM10" do not. The superscripts take two bytes each and are compared below.
  if (rest.size() == 1) return rest[0] >= '1' && rest[0] <= '9';
  // U+00B9, U+00B2, U+00B3 (superscript one, two, three).
  return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

bool is_safe_piece(std::string_view piece) {
  // An empty piece comes from an empty path or a leading, doubled or trailing slash, so absolute
  // paths fail here.
  if (piece.empty()) return false;
  // The full stop test also refuses "." and "..", which keeps an accepted path from climbing out
  // of its directory.
  if (piece.back() == ' ' || piece.back() == '.') return false;
  for (std::size_t offset = 0; offset < piece.size();) {
    UChar32 c = next_char(piece, offset);
    if (c < 0 || is_control(c) || is_reserved_char(c)) return false;
  }
  return !is_device_name(piece);
}

bool is_kept_char(UChar32 c) {
  if (c == ' ' || c == '-' || c == '.' || c == '_') return true;
  if (u_isUAlphabetic(c)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// The largest prefix of at most `max` bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte dropped. If it continues a character, the cut moves back to that
  // character's lead byte: with a two-byte character at 199 and 200 and a limit of 200, 199 bytes
  // remain.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

bool is_safe_relative_path(std::string_view path) {
  if (path.size() > kMaxPathBytes) return false;
  std::size_t pieces = 1;
  // Pieces are slashes plus one, so 31 slashes pass and 32 do not.
  for (char c : path) pieces += c == '/' ? 1 : 0;
  if (pieces > kMaxPieces) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string_view piece =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!is_safe_piece(piece)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string sanitize_name_chars(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t offset = 0; offset < name.size();) {
    std::size_t begin = offset;
    UChar32 c = next_char(name, offset);
    if (c >= 0 && is_kept_char(c)) {
      out.append(name.substr(begin, offset - begin));
    } else {
      out.push_back('_');
    }
  }
  return out;
}

std::string attachment_file_name(std::string_view name) {
  const std::string clean = sanitize_name_chars(name);
  // Trimming comes before the search for an extension, so ".env" becomes "input-env" with no
  // extension.
  std::string_view base = clean;
  while (!base.empty() && (base.front() == '.' || base.front() == ' ')) base.remove_prefix(1);
  while (!base.empty() && (base.back() == '.' || base.back() == ' ')) base.remove_suffix(1);
  std::string_view stem = base;
  std::string_view extension;
  if (auto dot = base.rfind('.'); dot != std::string_view::npos) {
    // The count includes the full stop. A longer extension stays part of the stem and is cut with
    // it, so the result is at most 6 + 200 + 33 = 239 bytes.
    if (base.size() - dot <= kMaxExtensionBytes) {
      stem = base.substr(0, dot);
      extension = base.substr(dot);
    }
  }
  std::string out = "input-";
  out += cut_at_boundary(stem, kMaxStemBytes);
  out += extension;
  return out;
}

}  // namespace ostrel::chat_attachments
