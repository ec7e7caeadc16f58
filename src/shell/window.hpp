#pragma once
// A web-view window of the shell, named by its label. Operations are called on
// the main thread (the desktop backend requires it); each returns the shell's
// error with a display text on failure.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/window_chrome.hpp"
#include "support/result.hpp"

namespace ostrel::shell {

struct WindowConfig {
  std::string label;
  std::string url;  // the page, relative to the application's pages or absolute
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  bool visible = true;
  bool focused = true;  // takes the input focus when created
  bool create_at_start = true;
  // When set, the window is made to fit the work area of its monitor when it
  // is created, less this margin (width, height); it never goes below its
  // minimum size.
  std::optional<std::pair<int, int>> prevent_overflow{};
};

// What a window shows of itself; positions and sizes in logical pixels.
struct WindowState {
  int x = 0, y = 0;           // outer position
  int width = 0, height = 0;  // inner size
  int outer_width = 0, outer_height = 0;
  double scale_factor = 1.0;
  bool focused = false, minimized = false, maximized = false;
  bool decorated = true, resizable = true, maximizable = true, minimizable = true;
  bool closable = true, always_on_top = false, enabled = true;
  std::optional<std::string> theme;  // "light" or "dark"; none: the system's
};

// A change to a window: only the members given apply.
struct WindowChange {
  std::optional<std::string> title;
  std::optional<std::pair<int, int>> size;      // inner width, height
  std::optional<std::pair<int, int>> position;  // outer x, y
  std::optional<std::optional<std::string>> theme;
  std::optional<std::optional<std::array<std::uint8_t, 4>>> background;  // RGBA; none: default
  bool toggle_maximize = false;
  bool start_dragging = false;  // a move by the pointer, as from a title bar
};

// A rectangle of the screen in logical pixels.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Monitor {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;  // logical pixels
  double scale_factor = 1.0;
  bool primary = false;
  // What windows may cover: the monitor less panels and docks; none: all of it.
  std::optional<Area> work_area;
};

// The pointer's position on the screen in physical pixels.
struct PointerPosition {
  double x = 0, y = 0;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string &label() const = 0;
  virtual Result<std::string> title() const = 0;
  virtual Status hide() = 0;
  virtual Status show() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_fullscreen() const = 0;
  virtual Status set_fullscreen(bool fullscreen) = 0;
  // Asks to close: the window-event hooks see CloseRequested and may prevent it.
  virtual Status close() = 0;
  // Closes without asking; the hooks see Destroyed.
  virtual Status destroy() = 0;
  // Registers a function run on the main thread each time the window has left
  // native fullscreen (also when the user left it). Lasts as long as the window.
  virtual Status observe_fullscreen_exit(std::function<void()> observer) = 0;

  // State, changes and monitors beyond the operations above; a backend that
  // does not offer them answers an error.
  virtual Result<WindowState> state() const { return fail("window state is not available"); }
  virtual Status change(const WindowChange &) { return fail("window changes are not available"); }
  virtual Result<std::vector<Monitor>> monitors() const {
    return fail("monitors are not available");
  }
  // Where the pointer of the window's display is.
  virtual Result<PointerPosition> cursor_position() const {
    return fail("the pointer position is not available");
  }
  // The window's native chrome (titlebar buttons and their views). A backend
  // without one fails with its reason.
  virtual Result<std::shared_ptr<WindowChrome>> native_chrome() {
    return fail("the window has no native chrome");
  }
};

}  // namespace ostrel::shell
