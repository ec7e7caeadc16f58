#pragma once
// The titlebar chrome of a GtkWindow for the titlebar layout. The product's
// windows carry no header bar of their own, so the chrome is a model of the
// views the layout works on (a strip along the top edge holding a titlebar
// with the three standard buttons), over the real window: its frame is the
// window's size, full screen is the window's state, updates are its
// configure events and allocations, and the will-close notification comes before it is
// destroyed. Frames written by the layout stay in the model, which the
// window reads back through view_frame(). Main thread only.

#include <map>

#include "shell/window_chrome.hpp"

typedef struct _GtkWidget GtkWidget;

namespace ostrel::shell::gtk {

class GtkChrome : public WindowChrome {
 public:
  explicit GtkChrome(GtkWidget *window);
  ~GtkChrome() override;
  GtkChrome(const GtkChrome &) = delete;
  GtkChrome &operator=(const GtkChrome &) = delete;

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

  // The window updated (its size, position or state changed).
  void post_update();
  // The window is about to be destroyed: close observers run, then the
  // chrome lets go of the widget.
  void post_will_close();

 private:
  struct View {
    Rect frame;
    ViewId superview = kNoView;
  };
  void release_widget();

  const std::uint64_t identity_;
  GtkWidget *window_ = nullptr;  // cleared when the widget goes
  unsigned long configure_handler_ = 0;
  unsigned long allocate_handler_ = 0;
  unsigned long state_handler_ = 0;
  Rect last_frame_;
  std::map<ViewId, View> views_;
  ObserverToken next_token_ = 1;
  std::map<ObserverToken, UpdateObserver> update_observers_;
  std::map<ObserverToken, CloseObserver> close_observers_;
};

}  // namespace ostrel::shell::gtk
