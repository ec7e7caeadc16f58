#pragma once
// One labelled GtkWindow holding a WebKitWebView. Operations run on the main
// thread only; once the window is destroyed they fail with "window not found".

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/gtk_chrome.hpp"
#include "shell/window.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GtkApplication GtkApplication;

namespace ostrel::shell::gtk {

class GtkBackend;

// The work area of the monitor that holds the pointer of the widget's display
// (else the primary or first monitor), as GTK centres windows in it.
std::optional<Area> pointer_monitor_area(GtkWidget *widget);

class GtkWebWindow : public Window {
 public:
  // Builds the window and its web view and starts loading the page (main thread).
  GtkWebWindow(GtkBackend &backend, GtkApplication *application, WebKitUserContentManager *content,
               const WindowConfig &config, const std::string &page_url);
  ~GtkWebWindow() override;

  const std::string &label() const override { return label_; }
  Result<std::string> title() const override;
  Status hide() override;
  Status show() override;
  Status unminimize() override;
  Status set_focus() override;
  Result<bool> is_visible() const override;
  Result<bool> is_fullscreen() const override;
  Status set_fullscreen(bool fullscreen) override;
  Status close() override;
  Status destroy() override;
  Status observe_fullscreen_exit(std::function<void()> observer) override;
  // In gtk_window_state.cpp.
  Result<WindowState> state() const override;
  Status change(const WindowChange &change) override;
  Result<std::vector<Monitor>> monitors() const override;
  Result<PointerPosition> cursor_position() const override;
  Result<std::shared_ptr<WindowChrome>> native_chrome() override;

  GtkWidget *widget() const { return window_; }
  WebKitWebView *web_view() const { return view_; }
  // Evaluates a script in the page when the page's address begins with
  // `page_prefix` (main thread); fails once the window is gone.
  Status evaluate(const std::string &script, std::string_view page_prefix);
  // Destroys the widget without delivering events (the loop has ended).
  void discard();

  // Signal handlers (main thread).
  bool handle_delete();  // true: let the window close
  void handle_destroy();
  void handle_fullscreen(bool fullscreen);
  void handle_configure(int x, int y, int width, int height);
  void handle_load(bool finished);
  void handle_commit();
  void handle_link_out(const std::string &url);
  // What a drag over the view carries; a new drag replaces the last one's.
  void handle_drag_data(const void *drag, std::vector<std::string> addresses);
  const std::vector<std::string> &dragged() const { return dragged_; }

 private:
  Status usable(const char *operation) const;
  void request_close();

  GtkBackend &backend_;
  std::string label_;
  GtkWidget *window_ = nullptr;
  WebKitWebView *view_ = nullptr;
  bool fullscreen_ = false;
  std::shared_ptr<GtkChrome> chrome_;
  std::vector<std::function<void()>> exit_observers_;
  const void *drag_ = nullptr;  // identifies the drag, never dereferenced
  std::vector<std::string> dragged_;
};

}  // namespace ostrel::shell::gtk
