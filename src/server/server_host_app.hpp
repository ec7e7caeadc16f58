#pragma once
// The local server commands' view of the running application.

#include <atomic>

#include "server/server_host.hpp"
#include "shell/app.hpp"

namespace ostrel::veltan_server {

// Resources from the shell's resource directory, the server home from the
// shell's home directory. `services_stopping` is DesktopUpdater's flag (null
// when not registered).
ServerHost server_host_for(shell::App &app, const std::atomic<bool> *services_stopping);

}  // namespace ostrel::veltan_server
