#pragma once
// Wildcard patterns over window and web-view labels.

#include <string_view>

namespace ostrel::permissions {

// Whether the pattern matches the whole text, byte for byte (case-sensitive):
// "*" matches any run of characters, including none; every other character
// matches itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace ostrel::permissions
