#pragma once
// Every facility the web interface may call, installed on a shell
// application. The calls are judged by permissions::shell_judge.

#include "shell/app.hpp"

namespace ostrel::facilities {

// Registers the facilities on the builder.
void install_facilities(shell::Builder &builder);

}  // namespace ostrel::facilities
