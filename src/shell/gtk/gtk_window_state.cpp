// The window's state, changes and monitors over GTK.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/gtk_window.hpp"

namespace ostrel::shell::gtk {
namespace {

// The theme a window was given; none: the system's.
constexpr const char *kThemeKey = "ostrel-theme";

// A widget that is not realized has no GdkWindow yet; it is answered as having no state flags at
// all.
GdkWindowState window_state(GtkWidget *window) {
  GdkWindow *gdk = gtk_widget_get_window(window);
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// A dark theme is a preference of the whole application in GTK: the window
// asked last decides.
void apply_theme(GtkWidget *window, const std::optional<std::string> &theme) {
  // The theme is remembered on the widget so that `state` can answer it per window, although the
  // setting below is shared. Storing a new value, or null, frees the previous copy.
  if (theme)
    g_object_set_data_full(G_OBJECT(window), kThemeKey, g_strdup(theme->c_str()), g_free);
  else
    g_object_set_data(G_OBJECT(window), kThemeKey, nullptr);
  GtkSettings *settings = gtk_widget_get_settings(window);
  if (!settings) return;
  // Every name other than "dark" asks for the light variant; only a missing theme gives the
  // setting back to the system.
  if (theme)
    g_object_set(settings, "gtk-application-prefer-dark-theme", *theme == "dark", nullptr);
  else
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
}

Area area_of(const GdkRectangle &r) { return Area{r.x, r.y, r.width, r.height}; }

}  // namespace

// Tries the monitor under the pointer, then the primary one, then the first, and gives nothing
// only when the display has none of them. The work area leaves out panels and docks.
std::optional<Area> pointer_monitor_area(GtkWidget *widget) {
  GdkDisplay *display = gtk_widget_get_display(widget);
  if (!display) return std::nullopt;
  GdkMonitor *monitor = nullptr;
  if (GdkSeat *seat = gdk_display_get_default_seat(display))
    if (GdkDevice *pointer = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  return area_of(work);
}

// Fails when the display has no seat or the seat has no pointer, as can happen on a touch-only
// device.
Result<PointerPosition> GtkWebWindow::cursor_position() const {
  OSTREL_TRY(usable("cursor_position"));
  GdkSeat *seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice *pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("the display has no pointer");
  double x = 0, y = 0;
  gdk_device_get_position_double(pointer, nullptr, &x, &y);
  // GDK gives logical pixels; the position is answered in physical ones.
  const double scale = gtk_widget_get_scale_factor(window_);
  // With a scale factor of 2, a logical position of 100.5, 40 is answered as 201, 80.
  return PointerPosition{x * scale, y * scale};
}

Result<WindowState> GtkWebWindow::state() const {
  OSTREL_TRY(usable("state"));
  GtkWindow *window = GTK_WINDOW(window_);
  WindowState s;
  // These values serve a window that is not realized. Once there is a GdkWindow, position and
  // outer size are taken from the frame below, while width and height stay those of the content.
  gtk_window_get_position(window, &s.x, &s.y);
  gtk_window_get_size(window, &s.width, &s.height);
  s.outer_width = s.width;
  s.outer_height = s.height;
  if (GdkWindow *gdk = gtk_widget_get_window(window_)) {
    GdkRectangle outer{};
    gdk_window_get_frame_extents(gdk, &outer);  // with the window manager's frame
    s.x = outer.x;
    s.y = outer.y;
    s.outer_width = outer.width;
    s.outer_height = outer.height;
  }
  s.scale_factor = gtk_widget_get_scale_factor(window_);
  const GdkWindowState flags = window_state(window_);
  s.focused = gtk_window_is_active(window) != FALSE;
  s.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.maximized = gtk_window_is_maximized(window) != FALSE;
  s.decorated = gtk_window_get_decorated(window) != FALSE;
  s.resizable = gtk_window_get_resizable(window) != FALSE;
  // GTK has no separate switches for the maximize and minimize buttons: the first follows
  // `resizable`, the second is answered as always present.
  s.maximizable = s.resizable;
  s.minimizable = true;
  s.closable = gtk_window_get_deletable(window) != FALSE;
  s.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
  s.enabled = gtk_widget_is_sensitive(window_) != FALSE;
  // Set by `apply_theme`. Without it `s.theme` stays as constructed, meaning that the window
  // follows the system.
  if (auto *theme = static_cast<const char *>(g_object_get_data(G_OBJECT(window_), kThemeKey)))
    s.theme = theme;
  return s;
}

// Applies the fields that are set, in the order written here. A failure returns at once, so what
// came before it stays applied: a new title remains when the size is refused.
Status GtkWebWindow::change(const WindowChange &c) {
  OSTREL_TRY(usable("change"));
  GtkWindow *window = GTK_WINDOW(window_);
  if (c.title) gtk_window_set_title(window, c.title->c_str());
  if (c.size) {
    // GTK accepts only positive sizes for a resize, so zero and negative values are stopped here.
    if (c.size->first <= 0 || c.size->second <= 0) return fail("the window size must not be empty");
    gtk_window_resize(window, c.size->first, c.size->second);
  }
  if (c.position) gtk_window_move(window, c.position->first, c.position->second);
  // The theme has two levels of optional: the outer one says whether to change it at all, an empty
  // inner one resets it to the system's.
  if (c.theme) apply_theme(window_, *c.theme);
  if (c.background) {
    // The web view's default is opaque white.
    GdkRGBA colour{1, 1, 1, 1};
    // Nested like the theme: an empty inner value restores the white above. Otherwise the bytes
    // are scaled to the range 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2.
    if (*c.background) {
      const auto &rgba = **c.background;
      colour = GdkRGBA{rgba[0] / 255.0, rgba[1] / 255.0, rgba[2] / 255.0, rgba[3] / 255.0};
    }
    webkit_web_view_set_background_color(view_, &colour);
  }
  if (c.toggle_maximize) {
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
  }
  if (c.start_dragging) {
    GdkSeat *seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice *pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer to drag the window with");
    int x = 0, y = 0;
    // The drag starts from root coordinates, which is what this call gives when no screen is asked
    // for.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The window manager takes over the move as if the primary button, number 1, had been pressed
    // at this point. The call returns without waiting for the drag to end.
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  }
  return ok();
}

Result<std::vector<Monitor>> GtkWebWindow::monitors() const {
  OSTREL_TRY(usable("monitors"));
  GdkDisplay *display = gtk_widget_get_display(window_);
  std::vector<Monitor> out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor *monitor = gdk_display_get_monitor(display, i);
    // A monitor can be unplugged between the count and this call, which then gives null. The index
    // still advances, so fallback names such as "monitor 1" follow GDK's numbering, not the
    // position in the result.
    if (!monitor) continue;
    GdkRectangle area{}, work{};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    const char *model = gdk_monitor_get_model(monitor);
    out.push_back(
        Monitor{.name = model ? model : "monitor " + std::to_string(i),
                .x = area.x,
                .y = area.y,
                .width = area.width,
                .height = area.height,
                .scale_factor = static_cast<double>(gdk_monitor_get_scale_factor(monitor)),
                .primary = gdk_monitor_is_primary(monitor) != FALSE,
                .work_area = area_of(work)});
  }
  // Without a primary monitor (as on a bare X server) the first is taken as it.
  bool any_primary = false;
  for (const auto &m : out) any_primary = any_primary || m.primary;
  if (!any_primary && !out.empty()) out.front().primary = true;
  return out;
}

}  // namespace ostrel::shell::gtk
