#include "app/facilities/facilities.hpp"

#include "app/facilities/core_facilities.hpp"
#include "app/facilities/dialog_facility.hpp"
#include "app/facilities/notification_facility.hpp"
#include "app/facilities/process_facility.hpp"
#include "app/facilities/store_facility.hpp"

namespace ostrel::facilities {

void install_facilities(shell::Builder &builder) {
  builder.facility(app_facility())
      .facility(event_facility())
      .facility(path_facility())
      .facility(resources_facility())
      .facility(webview_facility())
      .facility(window_facility())
      .facility(dialog_facility())
      .facility(notification_facility())
      .facility(process_facility())
      .facility(store_facility());
  for (const char *name : {"image", "menu", "tray", "updater"})
    builder.facility(uncarried_facility(name));
}

}  // namespace ostrel::facilities
