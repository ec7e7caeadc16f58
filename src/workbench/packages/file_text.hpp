#pragma once
// Whole-file reads of the Workbench state files, and complete writes to a
// descriptor; the error is the system's text alone, so each caller words its
// own prefix.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ostrel::workbench_sidecar_installer {

Result<std::string> read_file_text(const std::filesystem::path &path);

// Writes all of `bytes`, resuming after short writes and interruptions.
Status write_all(int fd, std::string_view bytes);

}  // namespace ostrel::workbench_sidecar_installer
