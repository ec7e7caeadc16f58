#pragma once
// The native chrome of a window as a view tree: the standard titlebar buttons,
// their superviews and frames, and the window's update and will-close
// notifications. The titlebar layout works only through this interface, so a
// backend gives it either its real views or a model of them.
//
// Coordinates are points; a frame is (x, y, width, height) in its superview's
// system, y growing upwards. Everything here is used on the main thread only.

#include <cstdint>
#include <functional>

namespace ostrel::shell {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect &) const = default;
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point &) const = default;
};

enum class StandardButton { Close = 0, Miniaturize = 1, Zoom = 2 };

// A view of the tree; 0 is "no view".
using ViewId = std::uint64_t;
inline constexpr ViewId kNoView = 0;

using ObserverToken = std::uint64_t;

class WindowChrome {
 public:
  virtual ~WindowChrome() = default;

  // Stable and unique for the life of the native window; keys per-window registries.
  virtual std::uint64_t identity() const = 0;
  // Whether the window is in native full screen (its style says so).
  virtual bool in_full_screen() const = 0;
  // The window's own frame.
  virtual Rect frame() const = 0;

  virtual ViewId standard_button(StandardButton button) const = 0;
  virtual ViewId superview(ViewId view) const = 0;
  virtual Rect view_frame(ViewId view) const = 0;
  virtual void set_view_frame(ViewId view, const Rect &frame) = 0;
  // Moves the view; its size stays.
  virtual void set_view_origin(ViewId view, const Point &origin) = 0;

  // Called on the main thread every time the window updates. The argument is
  // the notification's object: normally this chrome, null when it carries none.
  using UpdateObserver = std::function<void(WindowChrome *object)>;
  // Called on the main thread when the window is about to close.
  using CloseObserver = std::function<void()>;
  virtual ObserverToken add_update_observer(UpdateObserver observer) = 0;
  virtual ObserverToken add_close_observer(CloseObserver observer) = 0;
  virtual void remove_observer(ObserverToken token) = 0;
};

}  // namespace ostrel::shell
