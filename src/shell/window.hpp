#pragma once
// A web-view window of the shell, named by its label. Operations are called on
// the main thread (the desktop backend requires it); each returns the shell's
// error with a display text on failure.

#include <functional>
#include <memory>
#include <string>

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
  bool create_at_start = true;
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
  // The window's native chrome (titlebar buttons and their views). A backend
  // without one fails with its reason.
  virtual Result<std::shared_ptr<WindowChrome>> native_chrome() {
    return fail("the window has no native chrome");
  }
};

}  // namespace ostrel::shell
