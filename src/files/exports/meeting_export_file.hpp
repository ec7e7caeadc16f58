#pragma once
// Writing meeting minutes as a new Markdown file, never over an existing one.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ostrel::meeting_export_file {

inline constexpr std::size_t kMaxMinutesBytes = 8 * 1024 * 1024;
inline constexpr unsigned kLastNumber = 9999;

// The title as a file-name stem: unsafe characters as "_", at most 160 bytes,
// no spaces or full stops at the ends, "meeting" when nothing is left.
std::string sanitize_title(std::string_view title);

// "undated" or four digits, "-", two digits, "-", two digits.
bool is_meeting_date(std::string_view date);

// Checks the directory (existing, absolute; never created), the size and the
// date, then creates "<title>-<date>.md" (or " (n)" numbered) exclusively and
// writes and syncs the minutes. Answers the new file's path.
Result<std::filesystem::path> save_markdown(const std::string &directory, std::string_view title,
                                            std::string_view date, std::string_view markdown);

}  // namespace ostrel::meeting_export_file
