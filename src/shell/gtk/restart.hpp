#pragma once
// Starting the desktop program again in its own process, after an update has
// replaced it or when the application asks for a restart.

#include <string>

namespace ostrel::shell::gtk {

// The program's own path, as it was when the process started (read on the
// first call; call it early).
std::string executable_path_at_start();

// Starts this program again in this process (exec of that path with the same
// arguments); returns only on failure, with exit status 1.
int start_again(char **argv);

}  // namespace ostrel::shell::gtk
