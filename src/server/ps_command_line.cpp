// Command lines in the form `ps -ww -o command=` of procps 4.0.2 prints them.
// ps reads /proc/<pid>/cmdline into a 128 KiB buffer, then escapes the text
// twice: its library marks controls and broken lead bytes, and its output
// code decodes what is left with the locale's mbrtowc, showing every
// character iswprint refuses as one "?". The second pass uses glibc's own
// tables here too, so a command line reads the same as the ps beside it.

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <cstdlib>
#include <cstring>

#include "server/process_identity.hpp"

namespace ostrel::process_identity {
namespace {

// ps reads at most this much of a command line, and prints at most as much.
constexpr std::size_t kMaxBytes = 131'071;
constexpr std::size_t kBufferBytes = kMaxBytes + 1;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trimmed(std::string text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// What ps reads: the first 131,071 bytes, trailing NULs dropped, the NULs
// between arguments and every line feed as spaces, and a last space dropped
// when the text did not end in a NUL.
std::string as_read(std::string_view bytes) {
  bytes = bytes.substr(0, kMaxBytes);
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == '\0') --end;
  std::string out(bytes.substr(0, end));
  for (char &c : out)
    if (c == '\0' || c == '\n') c = ' ';
  if (end == bytes.size() && !out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A byte as a C locale shows it.
char c_locale_byte(unsigned char byte) {
  if (byte < 0x20 || byte == 0x7f) return '.';
  if (byte >= 0x80) return '?';
  return static_cast<char>(byte);
}

// The length a lead byte announces; -1 for a byte no sequence starts with.
int lead_length(unsigned char byte) {
  if (byte < 0x80) return 1;
  if (byte < 0xc2) return -1;
  if (byte < 0xe0) return 2;
  if (byte < 0xf0) return 3;
  if (byte < 0xf5) return 4;
  return -1;
}

// The first pass: controls become "?"; from a byte that starts no sequence,
// or a sequence cut by the end, on, the rest is shown as a C locale shows it.
// Only lead bytes are looked at.
void escape_controls(std::string &text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const int length = lead_length(byte);
    if (length < 0 || i + static_cast<std::size_t>(length) > text.size()) {
      for (; i < text.size(); ++i) text[i] = c_locale_byte(static_cast<unsigned char>(text[i]));
      return;
    }
    if (byte < 0x20 || byte == 0x7f) text[i] = '?';
    i += static_cast<std::size_t>(length);
  }
}

locale_t utf8_locale() {
  static const locale_t locale = [] {
    for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
      if (locale_t made = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr)))
        return made;
    return static_cast<locale_t>(nullptr);
  }();
  return locale;
}

// The second pass, in a UTF-8 locale: a sequence mbrtowc refuses shows its
// first byte as "?" and goes on with the next; a character that is not
// printable is one "?"; a printable one that would not fit the 128 KiB
// buffer ends the text.
std::string printable(std::string_view text, locale_t locale) {
  const locale_t previous = ::uselocale(locale);
  std::string out;
  out.reserve(text.size());
  std::mbstate_t state{};
  std::size_t cells = 0, pos = 0;
  while (pos < text.size() && cells < kMaxBytes && out.size() + 1 < kBufferBytes) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    wchar_t wide = 0;
    const std::size_t length = std::mbrtowc(
        &wide, text.data() + pos, std::min<std::size_t>(MB_CUR_MAX, text.size() - pos), &state);
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2) ||
        length == 0) {
      state = std::mbstate_t{};
      out.push_back('?');
      ++pos;
      ++cells;
    } else if (length == 1) {
      out.push_back(byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '?');
      ++pos;
      ++cells;
    } else if (!::iswprint_l(static_cast<wint_t>(wide), locale)) {
      out.push_back('?');
      pos += length;
      ++cells;
    } else {
      const int width = ::wcwidth(wide);
      if (width > static_cast<int>(kMaxBytes - cells) || length >= kBufferBytes - (out.size() + 1))
        break;
      out.append(text.substr(pos, length));
      pos += length;
      if (width > 0) cells += static_cast<std::size_t>(width);
    }
  }
  ::uselocale(previous);
  return out;
}

}  // namespace

std::string ps_command_line(std::string_view bytes) {
  std::string text = as_read(bytes);
  const locale_t locale = utf8_locale();
  // Without any UTF-8 locale on the system there is only the C form.
  if (locale == static_cast<locale_t>(nullptr)) return ps_command_line_c_locale(bytes);
  escape_controls(text);
  return trimmed(printable(text, locale));
}

std::string ps_command_line_c_locale(std::string_view bytes) {
  std::string text = as_read(bytes);
  for (char &c : text) c = c_locale_byte(static_cast<unsigned char>(c));
  return trimmed(std::move(text));
}

}  // namespace ostrel::process_identity
