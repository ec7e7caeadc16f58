#pragma once
// Standard base64 (with padding) for the control protocol's byte fields.
// Private to the harness until the shared codec is available.

#include <optional>
#include <string>
#include <string_view>

#include "shell/types.hpp"

namespace ostrel::shell::headless {

std::string base64_encode(const Bytes &bytes);
// Nullopt for text that is not canonical padded base64.
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace ostrel::shell::headless
