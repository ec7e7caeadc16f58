#pragma once
// The meeting minutes commands: checking an export folder and exporting.

#include <filesystem>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace ostrel::meeting_export {

// The Downloads folder: XDG_DOWNLOAD_DIR of the user's directories file,
// else "Downloads" in the home directory; nothing without a home.
std::optional<std::filesystem::path> downloads_dir();

// <Downloads>/<display name>; "unknown path" without a Downloads folder.
Result<std::filesystem::path> default_export_dir(const std::string &display_name);

// Creates and removes a probe file in the directory; the system's own text
// on failure.
Status validate_directory(const std::string &directory);

// Exports into `directory`, or into the default folder (created on demand)
// when none is given. Answers the written path as text.
Result<std::string> export_minutes(const std::optional<std::string> &directory,
                                   const std::optional<std::filesystem::path> &default_dir,
                                   const std::string &title, const std::string &date,
                                   const std::string &markdown);

}  // namespace ostrel::meeting_export
