#pragma once
// Entries chosen in the shell's panels as local paths.

#include <filesystem>
#include <optional>

namespace ostrel::files {

// An absolute path as it is, a "file:" URL as its path; nothing for anything
// else (a relative path, a URL of another kind or with a remote host).
std::optional<std::filesystem::path> local_path(const std::filesystem::path &entry);

}  // namespace ostrel::files
