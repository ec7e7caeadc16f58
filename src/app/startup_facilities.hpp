#pragma once
// The shell facilities of the application, by the names the web interface
// calls them under ("plugin:<name>|<command>"), and the permission judge that
// decides each call. Start-up takes all of them from here.

#include <string>
#include <vector>

#include "product/build_variant.hpp"
#include "shell/app.hpp"

namespace ostrel::app_lib {

inline constexpr const char *kUpdaterFacility = "updater";
inline constexpr const char *kLogFacility = "log";

// The facilities `run` adds, in order: the self-updater only when the brand
// asks for it, then dialog, notification, process ("shell") and key-value store.
std::vector<std::string> startup_facility_names(const build_variant::Brand &brand);

// The facility `run` registers under one of those names.
shell::Facility startup_facility(const std::string &name);

// The shell's own facilities (app, event, path, window, ...), present in
// every application whatever the assembly adds.
void add_core_facilities(shell::Builder &builder);

// The judge of facility calls: the permission authority over the compiled-in tables.
shell::PermissionJudge permission_judge();

// A facility registered under its name that serves no command: every call
// it is allowed is answered "Command <key> not found" by the shell (the log
// facility, which no window is granted).
shell::Facility unserved_facility(std::string name);

}  // namespace ostrel::app_lib
