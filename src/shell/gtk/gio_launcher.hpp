#pragma once
// The desktop backend's launcher: open, reveal and addresses through the
// platform's desktop launcher (GIO and the file manager), and a named program
// started by absolute path with the target as its one argument.

#include "platform/launcher.hpp"
#include "shell/dialogs.hpp"

namespace ostrel::shell::gtk {

class GioLauncher : public Launcher {
 public:
  Status launch(const LaunchRequest &request) override;

 private:
  platform::DesktopLauncher desktop_;
};

}  // namespace ostrel::shell::gtk
