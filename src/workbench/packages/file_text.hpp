#pragma once
// Whole-file reads of the Workbench state files; the error is the system's
// text alone, so each caller words its own prefix.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/fs/file_write.hpp"
#include "support/result.hpp"

namespace ostrel::workbench_sidecar_installer {

Result<std::string> read_file_text(const std::filesystem::path &path);

// Complete writes, for the callers of this folder.
using support::write_all;

}  // namespace ostrel::workbench_sidecar_installer
