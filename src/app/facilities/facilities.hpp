#pragma once
// The facilities the web interface may call, built on the shell's core API.
// Start-up registers them; the permission authority judges every call.

#include <optional>
#include <string>

#include "shell/app.hpp"

namespace ostrel::facilities {

// The core facilities: app, event, path, resources, webview, window, and the
// image, menu and tray facilities this shell does not carry.
void install_core_facilities(shell::Builder &builder);

// The facility start-up registers under the name: dialog, notification,
// shell (the process facility), store, or updater (not carried here, its
// update work is the application's own commands); none for another name.
std::optional<shell::Facility> plugin_facility(const std::string &name);

}  // namespace ostrel::facilities
