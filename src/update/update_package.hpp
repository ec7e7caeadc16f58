#pragma once
// The package of an update on Linux: a zip of the whole install tree (the
// program, its resources/ and the install marker). It is unpacked into a
// staging directory beside the install tree with the rules for untrusted
// archives (relative names only, no "." or ".." segments, no backslashes,
// only regular files and directories: links and devices are refused), and
// swapped in with the previous tree kept beside it (install_swap.hpp). Only
// a folder with the install marker is ever replaced, and only ever with a
// package whose signature has been verified.

#include <filesystem>
#include <string_view>

#include "support/result.hpp"
#include "update/install_swap.hpp"

namespace ostrel::desktop_updater {

struct InstallLayout {
  std::filesystem::path install_dir;  // the tree the package replaces
  std::filesystem::path executable;   // the program, relative to install_dir
};

// The running program's folder and file name, read on the first call and the
// same ever after: once a swap has moved the running program into the
// previous tree, its install tree is still the one it started from.
Result<InstallLayout> running_install_layout();

// Unpacks the zip open at `zip_fd` (not taken over) into an existing, empty directory.
// Errors: "update_package_invalid: <reason>", "update_install_failed: <what> <path>: <cause>".
Status extract_package(int zip_fd, const std::filesystem::path &into);

// Refuses a folder that is not an install tree of `identifier` before
// anything is written; then unpacks beside it, checks that the program is
// there and executable and that the package's marker names the same
// application, and swaps the trees, keeping the previous one.
Status install_package_tree(int zip_fd, const InstallLayout &layout, std::string_view identifier,
                            const SwapOptions &options = {});

}  // namespace ostrel::desktop_updater
