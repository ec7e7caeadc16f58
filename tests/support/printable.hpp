/*
 * Copies plain characters and turns other bytes into hex escapes, so a tab becomes \x09.
 */
#pragma once
// Short, single-line, ASCII form of a test input for parameterised test names.

#include <cstdio>
#include <string>
#include <string_view>

namespace ostrel::support::testing_names {

inline std::string printable(std::string_view text) {
  constexpr std::size_t kMax = 40;
  std::string out;
  // The limit counts input bytes, so 40 escaped bytes yield 160 characters before the length note.
  for (std::size_t i = 0; i < text.size() && i < kMax; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Backslash is escaped too, so a literal one cannot pass for an escape.
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > kMax) out += "...(" + std::to_string(text.size()) + " bytes)";
  if (text.empty()) out = "(empty)";
  return out;
}

}  // namespace ostrel::support::testing_names
