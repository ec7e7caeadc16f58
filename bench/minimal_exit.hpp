#pragma once
// The baseline programs' exit: once their standard input ends, as the
// benchmark's own programs exit. GTK and GLib only.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

namespace ostrel::bench {

inline gboolean stdin_ended(gint fd, GIOCondition, gpointer) {
  char buffer[64];
  if (read(fd, buffer, sizeof buffer) > 0) return G_SOURCE_CONTINUE;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// Quits the main loop when standard input ends.
inline void exit_when_stdin_ends() {
  g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), stdin_ended, nullptr);
}

}  // namespace ostrel::bench
