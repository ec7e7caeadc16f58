// The baseline of the start-up benchmark: the smallest WebKitGTK program that
// shows the same page, served from the web interface's folder through a
// custom scheme, and linked with GTK and WebKitGTK alone. Reports as the
// desktop program does: "loaded", "idle" five seconds later, and exits when
// its standard input ends.
//
//   bench_startup_minimal DIST_DIR

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "minimal_exit.hpp"

namespace {

constexpr guint kIdleSeconds = 5;
// Set in main before the scheme is registered, because `serve` builds each file path from it; it
// points into argv and so lasts as long as the process.
const char *g_dist = nullptr;

// Standard output to a pipe is buffered in blocks, so without the flush a reader would not see the
// line when it is printed.
void report(const char *what) {
  std::printf("%s\n", what);
  std::fflush(stdout);
}

const char *mime_type(const std::string &path) {
  // The size check comes first because `path.size() - n` would wrap for a path shorter than the
  // suffix.
  auto ends = [&](const char *suffix) {
    const std::size_t n = std::strlen(suffix);
    return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest *request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar *contents = nullptr;
  gsize length = 0;
  GError *error = nullptr;
  const std::string file = std::string(g_dist) + path;
  // Any ".." refuses the path, even inside a name like "a..b", and skips the read. In that case
  // `error` is still null and gets filled in below; a failed read has already set it.
  if (path.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &contents, &length, &error)) {
    if (!error) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream takes over `contents` and releases it with g_free, so it is not freed here. The
  // unref below drops only this function's own reference.
  GInputStream *stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime_type(path));
  g_object_unref(stream);
}

void on_load(WebKitWebView *, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  report("loaded");
  // The timer leaves the main loop running, so the page can go on working during the wait. It
  // fires once per finished load, and standard input is not waited on until "idle" has been
  // reported.
  g_timeout_add_seconds(
      kIdleSeconds,
      +[](gpointer) -> gboolean {
        report("idle");
        ostrel::bench::exit_when_stdin_ends();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIST_DIR\n", argv[0]);
    return 2;
  }
  g_dist = argv[1];
  gtk_init(nullptr, nullptr);
  // The scheme is registered on the default context, which the view created below uses, and before
  // the load that needs it. With DIST_DIR "/srv/dist", the address loaded below has the path
  // "/index.html" and is read from "/srv/dist/index.html".
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "app", serve, nullptr, nullptr);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  // Connected before the load begins, so its finish cannot be missed.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
