#pragma once
// The install marker: a small JSON file beside the program that makes its
// folder an install tree, the only kind of folder a self-update replaces.
// The build lays one out and every update package carries one; a folder
// without it (~/.local/bin, /usr/local/bin, the build tree) is never swapped.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ostrel::desktop_updater {

inline constexpr std::string_view kInstallMarkerName = "ostrel-install.json";

struct InstallMarker {
  std::string identifier;  // the application's identifier
  std::string version;
};

// {"identifier": …, "version": …} with a final line feed.
std::string install_marker_text(const InstallMarker &marker);

// The marker of the tree: "no install marker" when there is none, else why it
// cannot be read.
Result<InstallMarker> read_install_marker(const std::filesystem::path &tree);

// Fails "update_install_unsupported: …" unless the folder holds a marker
// naming the identifier.
Status check_install_tree(const std::filesystem::path &tree, std::string_view identifier);

}  // namespace ostrel::desktop_updater
