#pragma once
// The notification facility ("plugin:notification|..."): desktop
// notifications through the session bus's notification service.

#include "shell/app.hpp"

namespace ostrel::facilities {

shell::Facility notification_facility();

}  // namespace ostrel::facilities
