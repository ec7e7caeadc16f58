#pragma once
// The package of an update on Linux: a zip of the whole install tree (the
// program and its resources/ beside it). It is unpacked into a staging
// directory beside the install directory with the rules for untrusted
// archives (relative names only, no "." or ".." segments, no backslashes,
// only regular files and directories: links and devices are refused), and
// swapped in by two renames. Only ever called with a package whose
// signature has been verified.

#include <filesystem>
#include <string_view>

#include "support/result.hpp"

namespace ostrel::desktop_updater {

struct InstallLayout {
  std::filesystem::path install_dir;  // the tree the package replaces
  std::filesystem::path executable;   // the program, relative to install_dir
};

// The running program's directory and file name.
Result<InstallLayout> running_install_layout();

// Unpacks the zip into an existing, empty directory.
// Errors: "update_package_invalid: <reason>", "update_install_failed".
Status extract_package(std::string_view zip, const std::filesystem::path &into);

// Unpacks beside the install, checks that the program is there and
// executable, swaps the trees and removes the old one.
Status install_package_tree(std::string_view zip, const InstallLayout &layout);

}  // namespace ostrel::desktop_updater
