#pragma once
// The temporaries of the saves into folders of the user's choosing (drive
// downloads, chat images, migration bundles, the thumbnail cache): named
// ".ostrel-save-", six random letters and digits, ".tmp", so that one a
// killed save left behind is recognised as ours. A save there first removes
// such leftovers older than a day: in a folder other machines may share, the
// age, not a process id, tells that their writer is gone.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ostrel::files {

inline constexpr std::chrono::seconds kStaleSaveTempAge = std::chrono::hours(24);

// A fresh name; fails only when no random bytes can be had.
Result<std::string> save_temp_name();
bool is_save_temp_name(std::string_view name);

void remove_stale_save_temps(const std::filesystem::path &dir);

}  // namespace ostrel::files
