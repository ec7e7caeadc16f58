#include "shell/window_fit.hpp"

#include <algorithm>

namespace ostrel::shell {
namespace {

// The size within `limit`, but not below `minimum` (a minimum size the
// screen cannot hold still wins: the window stays usable).
int fit(int size, int limit, int minimum) { return std::max(std::min(size, limit), minimum); }

}  // namespace

Area usable_area(const Monitor &monitor) {
  if (monitor.work_area && monitor.work_area->width > 0 && monitor.work_area->height > 0)
    return *monitor.work_area;
  return Area{monitor.x, monitor.y, monitor.width, monitor.height};
}

WindowPlacement place_window(const WindowConfig &config, const Area &area) {
  WindowPlacement placement{config.width, config.height, std::nullopt};
  if (config.prevent_overflow) {
    const auto [margin_width, margin_height] = *config.prevent_overflow;
    placement.width = fit(config.width, std::max(area.width - margin_width, 1), config.min_width);
    placement.height =
        fit(config.height, std::max(area.height - margin_height, 1), config.min_height);
  }
  if (config.center) {
    int x = area.x + (area.width - placement.width) / 2;
    int y = area.y + (area.height - placement.height) / 2;
    // A window held above the area by its minimum size keeps its top-left corner on it.
    if (config.prevent_overflow) x = std::max(x, area.x), y = std::max(y, area.y);
    placement.position = std::pair(x, y);
  }
  return placement;
}

}  // namespace ostrel::shell
