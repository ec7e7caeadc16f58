#include "shell/headless/headless_chrome.hpp"

#include <atomic>

namespace ostrel::shell::headless {
namespace {

constexpr double kStrip = 28;
constexpr double kButtonWidth = 14;
constexpr double kButtonHeight = 16;

std::uint64_t next_identity() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1);
}

}  // namespace

HeadlessChrome::HeadlessChrome(double width, double height)
    : identity_(next_identity()), frame_{0, 0, width, height} {
  views_[kContainer] = View{{0, height - kStrip, width, kStrip}, kNoView};
  views_[kTitlebar] = View{{0, 0, width, kStrip}, kContainer};
  const double y = (kStrip - kButtonHeight) / 2;
  views_[kClose] = View{{7, y, kButtonWidth, kButtonHeight}, kTitlebar};
  views_[kMiniaturize] = View{{27, y, kButtonWidth, kButtonHeight}, kTitlebar};
  views_[kZoom] = View{{47, y, kButtonWidth, kButtonHeight}, kTitlebar};
}

bool HeadlessChrome::in_full_screen() const {
  std::lock_guard lock(mutex_);
  return full_screen_;
}

Rect HeadlessChrome::frame() const {
  std::lock_guard lock(mutex_);
  return frame_;
}

ViewId HeadlessChrome::standard_button(StandardButton button) const {
  ViewId id = button == StandardButton::Close         ? kClose
              : button == StandardButton::Miniaturize ? kMiniaturize
                                                      : kZoom;
  std::lock_guard lock(mutex_);
  return find(id) ? id : kNoView;
}

ViewId HeadlessChrome::superview(ViewId view) const {
  std::lock_guard lock(mutex_);
  const View *v = find(view);
  return v && find(v->superview) ? v->superview : kNoView;
}

Rect HeadlessChrome::view_frame(ViewId view) const {
  std::lock_guard lock(mutex_);
  const View *v = find(view);
  return v ? v->frame : Rect{};
}

void HeadlessChrome::set_view_frame(ViewId view, const Rect &frame) {
  std::lock_guard lock(mutex_);
  if (View *v = find(view)) {
    v->frame = frame;
    ++writes_;
  }
}

void HeadlessChrome::set_view_origin(ViewId view, const Point &origin) {
  std::lock_guard lock(mutex_);
  if (View *v = find(view)) {
    v->frame.x = origin.x;
    v->frame.y = origin.y;
    ++writes_;
  }
}

ObserverToken HeadlessChrome::add_update_observer(UpdateObserver observer) {
  std::lock_guard lock(mutex_);
  ObserverToken token = next_token_++;
  update_observers_.emplace(token, std::move(observer));
  return token;
}

ObserverToken HeadlessChrome::add_close_observer(CloseObserver observer) {
  std::lock_guard lock(mutex_);
  ObserverToken token = next_token_++;
  close_observers_.emplace(token, std::move(observer));
  return token;
}

void HeadlessChrome::remove_observer(ObserverToken token) {
  std::lock_guard lock(mutex_);
  update_observers_.erase(token);
  close_observers_.erase(token);
}

void HeadlessChrome::remove_button(StandardButton button) {
  ViewId id = button == StandardButton::Close         ? kClose
              : button == StandardButton::Miniaturize ? kMiniaturize
                                                      : kZoom;
  std::lock_guard lock(mutex_);
  views_.erase(id);
}

void HeadlessChrome::detach(ViewId view) {
  std::lock_guard lock(mutex_);
  if (View *v = find(view)) v->superview = kNoView;
}

void HeadlessChrome::set_full_screen(bool full_screen) {
  std::lock_guard lock(mutex_);
  full_screen_ = full_screen;
}

void HeadlessChrome::set_frame(const Rect &frame) {
  std::lock_guard lock(mutex_);
  frame_ = frame;
}

void HeadlessChrome::place(ViewId view, const Rect &frame) {
  std::lock_guard lock(mutex_);
  if (View *v = find(view)) v->frame = frame;
}

std::size_t HeadlessChrome::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::size_t HeadlessChrome::observer_count() const {
  std::lock_guard lock(mutex_);
  return update_observers_.size() + close_observers_.size();
}

// Observers run without the lock: they read and write the tree, and may remove themselves.
void HeadlessChrome::post_update(bool with_object) {
  std::vector<UpdateObserver> observers;
  {
    std::lock_guard lock(mutex_);
    for (const auto &[token, observer] : update_observers_) observers.push_back(observer);
  }
  for (auto &observer : observers) observer(with_object ? this : nullptr);
}

void HeadlessChrome::post_will_close() {
  std::vector<CloseObserver> observers;
  {
    std::lock_guard lock(mutex_);
    for (const auto &[token, observer] : close_observers_) observers.push_back(observer);
  }
  for (auto &observer : observers) observer();
}

HeadlessChrome::View *HeadlessChrome::find(ViewId view) {
  auto it = views_.find(view);
  return it == views_.end() ? nullptr : &it->second;
}

const HeadlessChrome::View *HeadlessChrome::find(ViewId view) const {
  auto it = views_.find(view);
  return it == views_.end() ? nullptr : &it->second;
}

}  // namespace ostrel::shell::headless
