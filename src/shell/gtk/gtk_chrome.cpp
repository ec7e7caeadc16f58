/*
 * Feeds window signals into the shared chrome model, changing its state before posting so
 * observers read current values.
 */
#include "shell/gtk/gtk_chrome.hpp"

namespace ostrel::shell::gtk {

void GtkChrome::window_configured(const Rect &frame) {
  follow_frame(frame);
  post_update();
}

void GtkChrome::window_full_screen(bool full_screen) {
  set_full_screen(full_screen);
  post_update();
}

void GtkChrome::window_will_close() { post_will_close(); }

}  // namespace ostrel::shell::gtk
