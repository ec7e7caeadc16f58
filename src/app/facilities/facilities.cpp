/*
 * Assembles the facilities for start-up in two ways: install_core_facilities adds a fixed set to
 * the builder, while plugin_facility makes a single one by name and leaves registering it to the
 * caller. Both use uncarried_facility for names whose calls are to be refused.
 */
#include "app/facilities/facilities.hpp"

#include "app/facilities/core_facilities.hpp"
#include "app/facilities/dialog_facility.hpp"
#include "app/facilities/notification_facility.hpp"
#include "app/facilities/process_facility.hpp"
#include "app/facilities/store_facility.hpp"

namespace ostrel::facilities {

void install_core_facilities(shell::Builder &builder) {
  builder.facility(app_facility())
      .facility(event_facility())
      .facility(path_facility())
      .facility(resources_facility())
      .facility(webview_facility())
      .facility(window_facility());
  for (const char *name : {"image", "menu", "tray"}) builder.facility(uncarried_facility(name));
}

std::optional<shell::Facility> plugin_facility(const std::string &name) {
  if (name == "dialog") return dialog_facility();
  if (name == "notification") return notification_facility();
  if (name == "shell") return process_facility();
  if (name == "store") return store_facility();
  if (name == "updater") return uncarried_facility(name);
  // An empty result lets the caller tell an unknown name from a facility that exists but refuses
  // its calls.
  return std::nullopt;
}

}  // namespace ostrel::facilities
