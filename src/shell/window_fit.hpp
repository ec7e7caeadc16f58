#pragma once
// The geometry a window is created with when it must not overflow the screen:
// its size shrunk to the work area (less the margin), never below its minimum
// size, and, when centred, its position centred in the work area.

#include "shell/window.hpp"

namespace ostrel::shell {

struct WindowPlacement {
  int width = 0, height = 0;
  std::optional<std::pair<int, int>> position;  // outer x, y; none: the system's choice
};

// The placement of a new window on a monitor whose usable area is `area`.
WindowPlacement place_window(const WindowConfig &config, const Area &area);

// The usable area of a monitor: its work area, else all of it.
Area usable_area(const Monitor &monitor);

}  // namespace ostrel::shell
