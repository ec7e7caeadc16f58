#pragma once
// The temporaries of the saves into folders of the user's choosing (drive
// downloads, chat images, migration bundles, the thumbnail cache): named
// ".ostrel-save-", six random letters and digits, then the writer's boot id,
// pid and start time, and ".tmp", so that one a killed save left behind is
// recognised as ours and its writer as gone. A save there first removes such
// leftovers: at once when their writer is a process of this boot that has
// ended; after a day when the name names another boot (an earlier one, or
// another machine sharing the folder) or has the older form without a
// writer, since then nothing tells whether it still writes.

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

// Whether the name says its writer is a process of this boot that has
// ended; false when the name cannot tell.
bool save_temp_writer_gone(std::string_view name);

void remove_stale_save_temps(const std::filesystem::path &dir);

}  // namespace ostrel::files
