#pragma once
// UTF-8 checks and lossy decoding of byte strings (file names, process output,
// request heads). Paths on Linux are bytes, so their text form goes through here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::support {

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// The length (1 to 4) of the well-formed sequence that begins at `pos`, or 0
// when the bytes there begin none.
std::size_t utf8_sequence_at(std::string_view bytes, std::size_t pos) noexcept;

// The bytes as UTF-8 text, each maximal invalid subpart replaced by U+FFFD
// (so "\xF0\x90\x80" then "A" gives one U+FFFD then "A"; a lone 0xFF gives one).
std::string lossy_utf8(std::string_view bytes);
inline std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  return lossy_utf8(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

// A path's bytes as text, invalid sequences replaced by U+FFFD.
std::string lossy_path_text(const std::filesystem::path &path);
// A path's bytes as text when they are valid UTF-8; nothing otherwise.
std::optional<std::string> utf8_path_text(const std::filesystem::path &path);

}  // namespace ostrel::support
