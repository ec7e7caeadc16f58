#pragma once
// A window's native chrome as an in-memory view tree: a titlebar container
// holding the titlebar view, which holds the three standard buttons. The GTK
// window runs the titlebar layout on it (the window manager draws the real
// titlebar) and the headless backend hands it to tests. Switches remove a
// button or cut a view from its superview, and every frame or origin written
// through the interface is counted, so each layout case can be checked
// without a desktop.

#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

#include "shell/window_chrome.hpp"

namespace ostrel::shell {

class ChromeModel : public WindowChrome {
 public:
  // The default layout of a window of that size: a 28-point strip along the
  // top edge with 14 by 16 buttons at x = 7, 27 and 47.
  ChromeModel(double width, double height);

  std::uint64_t identity() const override { return identity_; }
  bool in_full_screen() const override;
  Rect frame() const override;
  ViewId standard_button(StandardButton button) const override;
  ViewId superview(ViewId view) const override;
  Rect view_frame(ViewId view) const override;
  void set_view_frame(ViewId view, const Rect &frame) override;
  void set_view_origin(ViewId view, const Point &origin) override;
  ObserverToken add_update_observer(UpdateObserver observer) override;
  ObserverToken add_close_observer(CloseObserver observer) override;
  void remove_observer(ObserverToken token) override;

  // --- Driving the tree (the backends, tests). ---
  ViewId container() const { return kContainer; }
  ViewId titlebar() const { return kTitlebar; }
  void remove_button(StandardButton button);
  // The view loses its superview.
  void detach(ViewId view);
  void set_full_screen(bool full_screen);
  void set_frame(const Rect &frame);
  // The window moved or changed size: the titlebar container and view follow
  // its top edge and width, as a real titlebar does.
  void follow_frame(const Rect &frame);
  // Sets a view's frame as the system would; not counted as a write.
  void place(ViewId view, const Rect &frame);
  // Frames and origins set through the interface so far.
  std::size_t writes() const;
  std::size_t observer_count() const;
  // Delivers the update notification to its observers; without an object when told.
  void post_update(bool with_object = true);
  // Delivers the will-close notification.
  void post_will_close();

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
  View *find(ViewId view);
  const View *find(ViewId view) const;

  const std::uint64_t identity_;
  mutable std::mutex mutex_;
  Rect frame_;
  bool full_screen_ = false;
  std::map<ViewId, View> views_;
  std::size_t writes_ = 0;
  ObserverToken next_token_ = 1;
  std::map<ObserverToken, UpdateObserver> update_observers_;
  std::map<ObserverToken, CloseObserver> close_observers_;
};

}  // namespace ostrel::shell
