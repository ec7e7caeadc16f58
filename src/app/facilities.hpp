#pragma once
// The shell facilities that start-up adds, by the names the web interface
// calls them under ("plugin:<name>|<command>").

#include <string>
#include <vector>

#include "app/build_variant.hpp"
#include "shell/app.hpp"

namespace ostrel::app_lib {

inline constexpr const char *kUpdaterFacility = "updater";
inline constexpr const char *kLogFacility = "log";

// The facilities `run` adds, in order: the self-updater only when the brand
// asks for it, then dialog, notification, process and key-value store.
std::vector<std::string> startup_facility_names(const build_variant::Brand &brand);

// A facility registered under its name whose commands this build does not
// serve yet: every call is answered "Command <key> not found" by the shell.
shell::Facility unserved_facility(std::string name);

}  // namespace ostrel::app_lib
