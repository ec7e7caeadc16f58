#pragma once
// The core facilities this shell carries: app, event, path, resources,
// webview and window. Each serves the commands the permission tables grant.

#include "shell/app.hpp"

namespace ostrel::facilities {

// The version of this shell layer, answered by the app facility.
inline constexpr const char *kToolkitVersion = "0.1.0";

shell::Facility app_facility();
shell::Facility event_facility();
shell::Facility path_facility();
shell::Facility resources_facility();
shell::Facility webview_facility();
shell::Facility window_facility();

// Facilities the tables grant but this shell does not carry (image, menu,
// tray, updater): every call is refused with a text that names the facility.
shell::Facility uncarried_facility(const std::string &name);
std::string uncarried_text(const std::string &facility, const std::string &command);

}  // namespace ostrel::facilities
