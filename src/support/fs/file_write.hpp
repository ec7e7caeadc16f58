#pragma once
// Complete writes to a descriptor and durable folder entries. Errors are the
// system's text alone, so each caller words its own prefix.

#include <filesystem>
#include <string_view>

#include "support/result.hpp"

namespace ostrel::support {

// Writes all of `bytes`, resuming after short writes and interruptions.
Status write_all(int fd, std::string_view bytes);

// fsync of the folder, so that a rename or a new entry in it survives a crash.
Status sync_directory(const std::filesystem::path &dir);

}  // namespace ostrel::support
