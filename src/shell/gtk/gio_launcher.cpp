/*
 * Sends OpenWith requests to a program it spawns itself and leaves other kinds to the desktop
 * launcher. Both paths must be absolute, so neither depends on the working directory.
 */
#include "shell/gtk/gio_launcher.hpp"

#include <filesystem>

#include "platform/process.hpp"

namespace ostrel::shell::gtk {

Status GioLauncher::launch(const LaunchRequest &request) {
  if (request.kind != LaunchKind::OpenWith) return desktop_.launch(request);
  platform::SpawnOptions options;
  options.program = request.program;
  if (!options.program.is_absolute()) return fail("the program path is not absolute");
  if (!std::filesystem::path(request.target).is_absolute())
    return fail("the path to launch must be absolute: " + request.target);
  // One list element, so a target such as "/tmp/a b.txt" stays a single argument.
  options.args = {request.target};
  options.group = platform::ProcessGroup::new_session;
  auto child = platform::spawn(options);
  if (!child) return fail(child.error());
  return ok();  // the child runs on; the handle's reaper collects it
}

}  // namespace ostrel::shell::gtk
