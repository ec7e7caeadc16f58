#pragma once
// Trimming of Unicode White_Space at both ends of UTF-8 text (user-typed
// proxy URLs, access tokens); the bytes between are left as they are.

#include <string_view>

namespace ostrel::network_text {

std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace ostrel::network_text
