#pragma once
// Removing a directory tree whatever its depth: links are removed themselves,
// never followed, and at most two descriptors are open at a time (a level is
// left through ".." and checked to be the directory it came down from), so a
// tree deeper than the descriptor limit goes like any other.

#include <filesystem>
#include <system_error>

namespace ostrel::support {

// Removes `path` and everything below it; a missing path is no error. The
// error is the first failure's; the walk stops there.
std::error_code remove_tree(const std::filesystem::path &path);

}  // namespace ostrel::support
