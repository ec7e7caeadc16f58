#pragma once
// The key-value store facility ("plugin:store|..."): JSON stores in files
// below the application's data directory, named to pages by resource ids.

#include "shell/app.hpp"

namespace ostrel::facilities {

shell::Facility store_facility();

}  // namespace ostrel::facilities
