#pragma once
// Text rules shared by the export and save commands: Unicode trimming and
// lower-casing, and the file-name character cleaning of the save panels.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::files {

// Unicode white space removed from both ends (the input is valid UTF-8).
std::string trim_unicode_space(std::string_view text);

// The text after its leading Unicode white space.
std::string_view skip_unicode_space(std::string_view text);

// Full Unicode lower-casing, independent of the locale.
std::string lower_unicode(std::string_view text);

// Controls (U+0000..U+001F, U+007F..U+009F) and < > : " / \ | ? *.
bool is_unsafe_name_char(char32_t c);

// Each unsafe character of the UTF-8 text replaced by "_". At most
// `max_chars` characters (then at most `max_bytes` bytes of output, whole
// characters only) are taken; the rest is dropped.
std::string sanitize_name_chars(std::string_view text, std::size_t max_chars = std::string::npos,
                                std::size_t max_bytes = std::string::npos);

// Spaces and full stops removed from both ends.
std::string trim_spaces_and_dots(std::string_view text);

}  // namespace ostrel::files
