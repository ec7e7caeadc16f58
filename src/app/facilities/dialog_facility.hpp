#pragma once
// The dialog facility ("plugin:dialog|open"): the platform's open panel.

#include "shell/app.hpp"

namespace ostrel::facilities {

shell::Facility dialog_facility();

}  // namespace ostrel::facilities
