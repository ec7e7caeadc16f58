// ostrel-desktop: the application on the desktop backend.

#include <csignal>

#include "shell/gtk/desktop.hpp"

namespace {

// Where the application's own assembly plugs in (its state, facilities,
// schemes, hooks and command dispatcher). Nothing yet beyond the shell.
ostrel::Status configure_app(ostrel::shell::gtk::DesktopAssembly &) { return ostrel::ok(); }

}  // namespace

int main(int argc, char **argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return ostrel::shell::gtk::desktop_main(argc, argv, configure_app);
}
