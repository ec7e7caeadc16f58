#include "shell/chrome_model.hpp"

#include <atomic>

namespace ostrel::shell {
namespace {

// The system's titlebar before any layout.
constexpr double kStrip = 28;
constexpr double kButtonWidth = 14;
constexpr double kButtonHeight = 16;

std::uint64_t next_identity() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1);
}

}  // namespace

ChromeModel::ChromeModel(double width, double height)
    : identity_(next_identity()), frame_{0, 0, width, height} {
  views_[kContainer] = View{{0, height - kStrip, width, kStrip}, kNoView};
  views_[kTitlebar] = View{{0, 0, width, kStrip}, kContainer};
  const double y = (kStrip - kButtonHeight) / 2;
  views_[kClose] = View{{7, y, kButtonWidth, kButtonHeight}, kTitlebar};
  views_[kMiniaturize] = View{{27, y, kButtonWidth, kButtonHeight}, kTitlebar};
  views_[kZoom] = View{{47, y, kButtonWidth, kButtonHeight}, kTitlebar};
}

bool ChromeModel::in_full_screen() const {
  std::lock_guard lock(mutex_);
  return full_screen_;
}

Rect ChromeModel::frame() const {
  std::lock_guard lock(mutex_);
  return frame_;
}

ViewId ChromeModel::standard_button(StandardButton button) const {
  ViewId id = button == StandardButton::Close         ? kClose
              : button == StandardButton::Miniaturize ? kMiniaturize
                                                      : kZoom;
  std::lock_guard lock(mutex_);
  return find(id) ? id : kNoView;
}

ViewId ChromeModel::superview(ViewId view) const {
  std::lock_guard lock(mutex_);
  const View *v = find(view);
  return v && find(v->superview) ? v->superview : kNoView;
}

Rect ChromeModel::view_frame(ViewId view) const {
  std::lock_guard lock(mutex_);
  const View *v = find(view);
  return v ? v->frame : Rect{};
}

void ChromeModel::set_view_frame(ViewId view, const Rect &frame) {
  std::lock_guard lock(mutex_);
  if (View *v = find(view)) {
    v->frame = frame;
    ++writes_;
  }
}

void ChromeModel::set_view_origin(ViewId view, const Point &origin) {
  std::lock_guard lock(mutex_);
  if (View *v = find(view)) {
    v->frame.x = origin.x;
    v->frame.y = origin.y;
    ++writes_;
  }
}

ObserverToken ChromeModel::add_update_observer(UpdateObserver observer) {
  std::lock_guard lock(mutex_);
  ObserverToken token = next_token_++;
  update_observers_.emplace(token, std::move(observer));
  return token;
}

ObserverToken ChromeModel::add_close_observer(CloseObserver observer) {
  std::lock_guard lock(mutex_);
  ObserverToken token = next_token_++;
  close_observers_.emplace(token, std::move(observer));
  return token;
}

void ChromeModel::remove_observer(ObserverToken token) {
  std::lock_guard lock(mutex_);
  update_observers_.erase(token);
  close_observers_.erase(token);
}

void ChromeModel::remove_button(StandardButton button) {
  ViewId id = button == StandardButton::Close         ? kClose
              : button == StandardButton::Miniaturize ? kMiniaturize
                                                      : kZoom;
  std::lock_guard lock(mutex_);
  views_.erase(id);
}

void ChromeModel::detach(ViewId view) {
  std::lock_guard lock(mutex_);
  if (View *v = find(view)) v->superview = kNoView;
}

void ChromeModel::set_full_screen(bool full_screen) {
  std::lock_guard lock(mutex_);
  full_screen_ = full_screen;
}

void ChromeModel::set_frame(const Rect &frame) {
  std::lock_guard lock(mutex_);
  frame_ = frame;
}

void ChromeModel::follow_frame(const Rect &frame) {
  std::lock_guard lock(mutex_);
  frame_ = frame;
  if (View *container = find(kContainer)) {
    container->frame.width = frame.width;
    container->frame.y = frame.height - container->frame.height;
  }
  if (View *titlebar = find(kTitlebar)) titlebar->frame.width = frame.width;
}

void ChromeModel::place(ViewId view, const Rect &frame) {
  std::lock_guard lock(mutex_);
  if (View *v = find(view)) v->frame = frame;
}

std::size_t ChromeModel::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::size_t ChromeModel::observer_count() const {
  std::lock_guard lock(mutex_);
  return update_observers_.size() + close_observers_.size();
}

// Observers run without the lock: they read and write the tree, and may remove themselves.
void ChromeModel::post_update(bool with_object) {
  std::vector<UpdateObserver> observers;
  {
    std::lock_guard lock(mutex_);
    for (const auto &[token, observer] : update_observers_) observers.push_back(observer);
  }
  for (auto &observer : observers) observer(with_object ? this : nullptr);
}

void ChromeModel::post_will_close() {
  std::vector<CloseObserver> observers;
  {
    std::lock_guard lock(mutex_);
    for (const auto &[token, observer] : close_observers_) observers.push_back(observer);
  }
  for (auto &observer : observers) observer();
}

ChromeModel::View *ChromeModel::find(ViewId view) {
  auto it = views_.find(view);
  return it == views_.end() ? nullptr : &it->second;
}

const ChromeModel::View *ChromeModel::find(ViewId view) const {
  auto it = views_.find(view);
  return it == views_.end() ? nullptr : &it->second;
}

}  // namespace ostrel::shell
