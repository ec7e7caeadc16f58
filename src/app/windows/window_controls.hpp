#pragma once
// Titlebar controls layout: the three standard buttons placed in a titlebar
// strip of fixed height, applied when a window is aligned and again at every
// update of that window until it closes. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>

#include "shell/window.hpp"
#include "shell/window_chrome.hpp"
#include "support/result.hpp"

namespace ostrel::window_controls {

inline constexpr double kDefaultSpacing = 20;
// The main window's strip, aligned by the setup hook.
inline constexpr double kMainInset = 10;
inline constexpr double kMainTitlebarHeight = 36;

// Copied into a window's update observer at its first alignment.
struct LayoutParameters {
  std::optional<double> inset;  // x of the close button; absent: every button keeps its x
  double titlebar_height = 0;
};

// Registers the window's observers once, then lays it out; the shell's error
// if it has no native chrome, else the layout's result.
Status align_window_controls(shell::Window &window, std::optional<double> inset,
                             double titlebar_height);

// One layout pass; writes a frame or origin only where a value differs. Fails
// with "Missing close button", "Missing titlebar" or "Missing titlebar
// container" before changing anything.
Status apply_titlebar_layout(shell::WindowChrome &window, std::optional<double> inset,
                             double titlebar_height);

// Adds the update and will-close observers unless the window already has them.
void register_layout_observer(const std::shared_ptr<shell::WindowChrome> &window,
                              std::optional<double> inset, double titlebar_height);

void on_window_did_update(shell::WindowChrome *object, const LayoutParameters &parameters);
void on_window_will_close(std::uint64_t window_identity);

// Whether this thread's observer registry holds the window.
bool has_layout_observer(const shell::WindowChrome &window);

}  // namespace ostrel::window_controls
