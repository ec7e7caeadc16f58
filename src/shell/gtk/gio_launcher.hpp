#pragma once
// Launches through GIO: the default handler of a path or address, the file
// manager's ShowItems to reveal (else the parent folder opens), and a named
// program started by absolute path with the target as its one argument.

#include "shell/dialogs.hpp"

namespace ostrel::shell::gtk {

class GioLauncher : public Launcher {
 public:
  Status launch(const LaunchRequest &request) override;
};

}  // namespace ostrel::shell::gtk
