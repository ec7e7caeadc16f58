#pragma once
// The window chrome of a GTK window. The window manager draws the real
// titlebar, so the standard buttons here are the shared model, laid out as
// the titlebar layout asks. The window's configure and state signals move the
// model and deliver the update notification; destroy delivers will-close.

#include "shell/chrome_model.hpp"

namespace ostrel::shell::gtk {

class GtkChrome : public ChromeModel {
 public:
  using ChromeModel::ChromeModel;

  // --- From the window's signals (main thread). ---
  // The window moved or changed size: the container follows the top edge, then observers run.
  void window_configured(const Rect &frame);
  void window_full_screen(bool full_screen);
  void window_will_close();
};

}  // namespace ostrel::shell::gtk
