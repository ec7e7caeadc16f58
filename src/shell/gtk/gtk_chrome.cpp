#include "shell/gtk/gtk_chrome.hpp"

#include <atomic>

namespace ostrel::shell::gtk {
namespace {

// The system's titlebar before any layout: a 28-point strip, 14 by 16 buttons.
constexpr double kStrip = 28;
constexpr double kButtonWidth = 14;
constexpr double kButtonHeight = 16;

std::uint64_t next_identity() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1);
}

ViewId button_view(StandardButton button) {
  switch (button) {
    case StandardButton::Close:
      return 3;
    case StandardButton::Miniaturize:
      return 4;
    case StandardButton::Zoom:
      return 5;
  }
  return kNoView;
}

}  // namespace

GtkChrome::GtkChrome(double width, double height)
    : identity_(next_identity()), frame_{0, 0, width, height} {
  views_[kContainer] = View{{0, height - kStrip, width, kStrip}, kNoView};
  views_[kTitlebar] = View{{0, 0, width, kStrip}, kContainer};
  const double y = (kStrip - kButtonHeight) / 2;
  views_[kClose] = View{{7, y, kButtonWidth, kButtonHeight}, kTitlebar};
  views_[kMiniaturize] = View{{27, y, kButtonWidth, kButtonHeight}, kTitlebar};
  views_[kZoom] = View{{47, y, kButtonWidth, kButtonHeight}, kTitlebar};
}

ViewId GtkChrome::standard_button(StandardButton button) const {
  ViewId id = button_view(button);
  return views_.contains(id) ? id : kNoView;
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

void GtkChrome::window_configured(const Rect &frame) {
  frame_ = frame;
  View &container = views_[kContainer];
  container.frame.width = frame.width;
  container.frame.y = frame.height - container.frame.height;
  views_[kTitlebar].frame.width = frame.width;
  notify_update();
}

void GtkChrome::window_full_screen(bool full_screen) {
  full_screen_ = full_screen;
  notify_update();
}

// Observers run from copies: they may add or remove observers.
void GtkChrome::notify_update() {
  std::vector<UpdateObserver> observers;
  for (const auto &[token, observer] : update_observers_) observers.push_back(observer);
  for (auto &observer : observers) observer(this);
}

void GtkChrome::window_will_close() {
  std::vector<CloseObserver> observers;
  for (const auto &[token, observer] : close_observers_) observers.push_back(observer);
  for (auto &observer : observers) observer();
}

}  // namespace ostrel::shell::gtk
