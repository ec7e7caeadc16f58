// fake-drag-source: a small window of another program from which a link is
// dragged, as from a browser's address bar, for the end-to-end tests.
//   --url URL       the link it offers (text/uri-list, _NETSCAPE_URL, text/plain)
//   --at X,Y        where its window goes
//   --report FILE   JSON lines: {"key":"ready"} once shown, {"key":"drag-end"}
//                   when a drag has ended (the target has finished with the drop)

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Options {
  std::string url;
  std::string report;
  int x = 0, y = 0;
};

// Filled by main before the main loop starts and only read after that. The signal handlers use it
// directly, as they are connected without user data.
Options options;

// Opens and closes the file for each line, so the line is there for a reader once the call
// returns. If the file cannot be opened, the line is dropped silently.
void report(const char *line) {
  if (FILE *f = std::fopen(options.report.c_str(), "ae")) {
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
  }
}

// The info numbers of the targets in main; GTK passes the requested one to on_data_get.
enum Target : guint { kUriList, kNetscapeUrl, kText };

void on_data_get(GtkWidget *, GdkDragContext *, GtkSelectionData *data, guint info, guint,
                 gpointer) {
  if (info == kUriList) {
    gchar *uris[] = {const_cast<gchar *>(options.url.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
  } else if (info == kNetscapeUrl) {
    // This target carries two lines, the address and then a title. The 8 below is the number of
    // bits per unit.
    const std::string text = options.url + "\nA dragged link";
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar *>(text.data()),
                           static_cast<gint>(text.size()));
  } else {
    gtk_selection_data_set_text(data, options.url.c_str(), -1);
  }
}

void on_drag_end(GtkWidget *, GdkDragContext *, gpointer) { report(R"({"key":"drag-end"})"); }

gboolean on_mapped(GtkWidget *, GdkEvent *, gpointer) {
  report(R"({"key":"ready"})");
  return FALSE;
}

}  // namespace

int main(int argc, char **argv) {
  // Flags are read in pairs with their values: an unknown flag is skipped with its value, and a
  // last flag without one is ignored. "--at 30,40" sets x to 30 and y to 40.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--url") options.url = argv[i + 1];
    if (flag == "--report") options.report = argv[i + 1];
    if (flag == "--at") std::sscanf(argv[i + 1], "%d,%d", &options.x, &options.y);
  }
  if (options.url.empty() || options.report.empty()) {
    std::fprintf(stderr, "fake-drag-source: --url and --report are required\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), options.x, options.y);
  // A label has no window of its own to receive button presses, so the event box around it is the
  // drag source.
  GtkWidget *box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("a link"));
  gtk_container_add(GTK_CONTAINER(window), box);

  static const GtkTargetEntry targets[] = {{const_cast<gchar *>("text/uri-list"), 0, kUriList},
                                           {const_cast<gchar *>("_NETSCAPE_URL"), 0, kNetscapeUrl},
                                           {const_cast<gchar *>("text/plain"), 0, kText}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, G_N_ELEMENTS(targets),
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK |
                                                 GDK_ACTION_MOVE));
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  // Connected before the window is shown, or the first map-event, and with it the ready line,
  // could be missed.
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
