#include "shell/gtk/gtk_chrome.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <vector>

namespace ostrel::shell::gtk {
namespace {

constexpr ViewId kContainer = 1;
constexpr ViewId kTitlebar = 2;
constexpr ViewId kClose = 3;
constexpr ViewId kMiniaturize = 4;
constexpr ViewId kZoom = 5;

// The strip and buttons of a default titlebar, in points.
constexpr double kStrip = 28;
constexpr double kButtonWidth = 14;
constexpr double kButtonHeight = 16;

std::uint64_t next_identity() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1);
}

gboolean on_configure(GtkWidget *, GdkEvent *, gpointer self) {
  static_cast<GtkChrome *>(self)->post_update();
  return FALSE;
}

// The new size is the window's only once it is allocated.
void on_allocate(GtkWidget *, GdkRectangle *, gpointer self) {
  static_cast<GtkChrome *>(self)->post_update();
}

gboolean on_state(GtkWidget *, GdkEventWindowState *, gpointer self) {
  static_cast<GtkChrome *>(self)->post_update();
  return FALSE;
}

}  // namespace

GtkChrome::GtkChrome(GtkWidget *window) : identity_(next_identity()), window_(window) {
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer *>(&window_));
  // Run after the window's own handlers, so its state is current.
  configure_handler_ =
      g_signal_connect_after(window_, "configure-event", G_CALLBACK(on_configure), this);
  allocate_handler_ =
      g_signal_connect_after(window_, "size-allocate", G_CALLBACK(on_allocate), this);
  state_handler_ =
      g_signal_connect_after(window_, "window-state-event", G_CALLBACK(on_state), this);
  last_frame_ = frame();
  const double width = last_frame_.width;
  views_[kContainer] = View{{0, last_frame_.height - kStrip, width, kStrip}, kNoView};
  views_[kTitlebar] = View{{0, 0, width, kStrip}, kContainer};
  const double y = (kStrip - kButtonHeight) / 2;
  views_[kClose] = View{{7, y, kButtonWidth, kButtonHeight}, kTitlebar};
  views_[kMiniaturize] = View{{27, y, kButtonWidth, kButtonHeight}, kTitlebar};
  views_[kZoom] = View{{47, y, kButtonWidth, kButtonHeight}, kTitlebar};
}

GtkChrome::~GtkChrome() { release_widget(); }

void GtkChrome::release_widget() {
  if (!window_) return;
  g_signal_handler_disconnect(window_, configure_handler_);
  g_signal_handler_disconnect(window_, allocate_handler_);
  g_signal_handler_disconnect(window_, state_handler_);
  g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer *>(&window_));
  window_ = nullptr;
}

bool GtkChrome::in_full_screen() const {
  if (!window_) return false;
  GdkWindow *gdk = gtk_widget_get_window(window_);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

// The window's frame: its size, at its position on the screen; once the
// widget is gone, the last one seen.
Rect GtkChrome::frame() const {
  if (!window_) return last_frame_;
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
              static_cast<double>(height)};
}

ViewId GtkChrome::standard_button(StandardButton button) const {
  switch (button) {
    case StandardButton::Close:
      return kClose;
    case StandardButton::Miniaturize:
      return kMiniaturize;
    case StandardButton::Zoom:
      return kZoom;
  }
  return kNoView;
}

ViewId GtkChrome::superview(ViewId view) const {
  auto it = views_.find(view);
  return it == views_.end() ? kNoView : it->second.superview;
}

Rect GtkChrome::view_frame(ViewId view) const {
  auto it = views_.find(view);
  return it == views_.end() ? Rect{} : it->second.frame;
}

void GtkChrome::set_view_frame(ViewId view, const Rect &frame) {
  if (auto it = views_.find(view); it != views_.end()) it->second.frame = frame;
}

void GtkChrome::set_view_origin(ViewId view, const Point &origin) {
  if (auto it = views_.find(view); it != views_.end()) {
    it->second.frame.x = origin.x;
    it->second.frame.y = origin.y;
  }
}

ObserverToken GtkChrome::add_update_observer(UpdateObserver observer) {
  ObserverToken token = next_token_++;
  update_observers_.emplace(token, std::move(observer));
  return token;
}

ObserverToken GtkChrome::add_close_observer(CloseObserver observer) {
  ObserverToken token = next_token_++;
  close_observers_.emplace(token, std::move(observer));
  return token;
}

void GtkChrome::remove_observer(ObserverToken token) {
  update_observers_.erase(token);
  close_observers_.erase(token);
}

// Observers are copied out first: they may remove themselves.
void GtkChrome::post_update() {
  last_frame_ = frame();
  // As the system's autoresizing: the strip and its titlebar span the window.
  views_[kContainer].frame.width = last_frame_.width;
  views_[kTitlebar].frame.width = last_frame_.width;
  std::vector<UpdateObserver> observers;
  for (const auto &[token, observer] : update_observers_) observers.push_back(observer);
  for (auto &observer : observers) observer(this);
}

void GtkChrome::post_will_close() {
  if (window_) last_frame_ = frame();
  std::vector<CloseObserver> observers;
  for (const auto &[token, observer] : close_observers_) observers.push_back(observer);
  for (auto &observer : observers) observer();
  release_widget();
}

}  // namespace ostrel::shell::gtk
