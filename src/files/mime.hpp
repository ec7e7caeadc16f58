#pragma once
// Media types of local files from their first bytes and their name. Content
// wins: the name is consulted only when the bytes carry no known signature.
// Pure functions: no state, no input or output, every input gets an answer.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::artifacts {

// "image/png", "image/jpeg", "image/gif" or "image/webp" from the leading bytes.
std::optional<std::string_view> image_mime_from_magic(std::string_view bytes);

// The type of the file at `path` (only its final component is used) whose
// first bytes (or whole content) are `bytes`; "application/octet-stream"
// when nothing is known. Never empty.
std::string guess_mime_type(const std::filesystem::path &path, std::string_view bytes);

// Delivered as text: "text/..." (at least 5 bytes) or exactly "application/json".
bool is_text_mime(std::string_view mime);

// One of the three Office Open XML types (document, spreadsheet, presentation).
bool is_office_mime(std::string_view mime);

}  // namespace ostrel::artifacts
