#pragma once
// Putting an unpacked update in place of the install tree, and what the next
// start does with what a swap leaves behind. The previous tree stays beside
// the install as `.<name>.previous` until the new program has finished its
// setup. Where the file system can exchange two names at once the swap
// never leaves a moment without an install tree; elsewhere it takes two
// renames, and a start from the previous tree after a swap cut short between
// them puts that tree back.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "support/result.hpp"

namespace ostrel::desktop_updater {

struct SwapOptions {
  // false: the two plain renames, as on a file system that cannot exchange names.
  bool exchange = true;
  // Called at "staged", "between" (the two renames) and "swapped"; tests stop the process there.
  std::function<void(std::string_view step)> at_step;
};

// `.<name>.previous` beside the install.
std::filesystem::path previous_tree_path(const std::filesystem::path &install);

// A new, empty `.<name>.update-XXXXXX` beside the install, to unpack into.
Result<std::filesystem::path> make_staging_dir(const std::filesystem::path &install);

// Whether an update can replace the install: it must be an install tree of
// `identifier`, and its folder must let this user create the staging folder
// beside it (one is made and removed at once; a packaged install under
// /opt does not). Fails "update_install_unsupported: …" with the reason.
Status check_install_target(const std::filesystem::path &install, std::string_view identifier);

// Puts the staged tree in place of the install and keeps the old one at
// previous_tree_path(install); the install keeps its permissions. On failure
// the install is as it was. Error: "update_install_failed".
Status swap_install_tree(const std::filesystem::path &staged, const std::filesystem::path &install,
                         const SwapOptions &options = {});

// Runs the job away from the caller, or at once.
using Background = std::function<void(std::function<void()> job)>;

// Once the program at `executable` has finished its setup:
//  - started from a previous tree whose install tree is missing (a swap cut
//    short between its renames), it puts that tree back and logs it;
//  - started from an install tree of `identifier`, it removes the previous
//    tree and any staging left beside it (the removal runs in `background`).
// A folder without the marker, or with another identifier, is left alone.
// Answers the install tree the program runs from, if any.
std::optional<std::filesystem::path> settle_install_at_start(
    const std::filesystem::path &executable, std::string_view identifier,
    const Background &background);

}  // namespace ostrel::desktop_updater
