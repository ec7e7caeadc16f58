/*
 * Supplies start-up with its facilities by name, and with the judge of their calls. A name that
 * the plugin lookup does not know yields a facility that declines each command, so registration
 * goes through and a call fails later instead.
 */
#include "app/startup_facilities.hpp"

#include "app/facilities/facilities.hpp"
#include "app/permissions/shell_judge.hpp"

namespace ostrel::app_lib {

std::vector<std::string> startup_facility_names(const build_variant::Brand &brand) {
  std::vector<std::string> names;
  // assemble recognises this entry by its name and registers it separately, earlier than the rest.
  if (brand.updater) names.emplace_back(kUpdaterFacility);
  for (const char *name : {"dialog", "notification", "shell", "store"}) names.emplace_back(name);
  return names;
}

shell::Facility startup_facility(const std::string &name) {
  if (auto facility = facilities::plugin_facility(name)) return std::move(*facility);
  return unserved_facility(name);
}

void add_core_facilities(shell::Builder &builder) { facilities::install_core_facilities(builder); }

shell::PermissionJudge permission_judge() { return permissions::configured_judge(); }

shell::Facility unserved_facility(std::string name) {
  return shell::Facility{std::move(name),
                         [](shell::App &, const std::string &, shell::CommandRequest &,
                            const shell::Json &) { return false; }};
}

}  // namespace ostrel::app_lib
