#pragma once
// The window chrome of a GTK window. The window manager draws the real
// titlebar, so the standard buttons here are a model: a titlebar container
// anchored to the top edge, the titlebar view and the three buttons, laid out
// as the titlebar layout asks. The window's configure and state signals move
// the model and deliver the update notification; destroy delivers will-close.

#include <map>
#include <vector>

#include "shell/window_chrome.hpp"

namespace ostrel::shell::gtk {

class GtkChrome : public WindowChrome {
 public:
  GtkChrome(double width, double height);

  std::uint64_t identity() const override { return identity_; }
  bool in_full_screen() const override { return full_screen_; }
  Rect frame() const override { return frame_; }
  ViewId standard_button(StandardButton button) const override;
  ViewId superview(ViewId view) const override;
  Rect view_frame(ViewId view) const override;
  void set_view_frame(ViewId view, const Rect &frame) override;
  void set_view_origin(ViewId view, const Point &origin) override;
  ObserverToken add_update_observer(UpdateObserver observer) override;
  ObserverToken add_close_observer(CloseObserver observer) override;
  void remove_observer(ObserverToken token) override;

  // --- From the window's signals (main thread). ---
  // The window moved or changed size: the container follows the top edge, then observers run.
  void window_configured(const Rect &frame);
  void window_full_screen(bool full_screen);
  void window_will_close();

 private:
  static constexpr ViewId kContainer = 1;
  static constexpr ViewId kTitlebar = 2;
  static constexpr ViewId kClose = 3;
  static constexpr ViewId kMiniaturize = 4;
  static constexpr ViewId kZoom = 5;

  struct View {
    Rect frame;
    ViewId superview = kNoView;
  };
  void notify_update();

  const std::uint64_t identity_;
  Rect frame_;
  bool full_screen_ = false;
  std::map<ViewId, View> views_;
  ObserverToken next_token_ = 1;
  std::map<ObserverToken, UpdateObserver> update_observers_;
  std::map<ObserverToken, CloseObserver> close_observers_;
};

}  // namespace ostrel::shell::gtk
