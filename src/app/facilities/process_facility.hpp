#pragma once
// The process facility ("plugin:shell|..."): execute of a scope's program
// entry, kill of a child that execute started, and open of an address.

#include "shell/app.hpp"

namespace ostrel::facilities {

shell::Facility process_facility();

}  // namespace ostrel::facilities
