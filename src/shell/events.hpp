#pragma once
// Events the shell delivers to the application's hooks, on the main thread.

#include <memory>
#include <string>

namespace ostrel::shell {

enum class WindowEventKind {
  CloseRequested,     // the user (or close()) asks to close; prevent_close() keeps it open
  Destroyed,          // the window is gone
  FullscreenChanged,  // the window entered or left native fullscreen (fullscreen())
};

class WindowEvent {
 public:
  static WindowEvent close_requested() { return WindowEvent(WindowEventKind::CloseRequested); }
  static WindowEvent destroyed() { return WindowEvent(WindowEventKind::Destroyed); }
  static WindowEvent fullscreen_changed(bool fullscreen) {
    WindowEvent e(WindowEventKind::FullscreenChanged);
    e.fullscreen_ = fullscreen;
    return e;
  }

  WindowEventKind kind() const { return kind_; }
  bool fullscreen() const { return fullscreen_; }
  // Only meaningful for CloseRequested; shared by every hook that sees the event.
  void prevent_close() const { *prevented_ = true; }
  bool close_prevented() const { return *prevented_; }

 private:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind_;
  bool fullscreen_ = false;
  std::shared_ptr<bool> prevented_ = std::make_shared<bool>(false);
};

enum class RunEventKind {
  ExitRequested,  // comes before Exit; prevent_exit() keeps the application running
  Exit,           // the application is exiting; the loop ends after the callback
  Reopen,         // the user reopened the running application
};

class RunEvent {
 public:
  static RunEvent exit_requested(int code) {
    RunEvent e(RunEventKind::ExitRequested);
    e.code_ = code;
    return e;
  }
  static RunEvent exit() { return RunEvent(RunEventKind::Exit); }
  static RunEvent reopen() { return RunEvent(RunEventKind::Reopen); }

  RunEventKind kind() const { return kind_; }
  int code() const { return code_; }
  void prevent_exit() const { *prevented_ = true; }
  bool exit_prevented() const { return *prevented_; }

 private:
  explicit RunEvent(RunEventKind kind) : kind_(kind) {}
  RunEventKind kind_;
  int code_ = 0;
  std::shared_ptr<bool> prevented_ = std::make_shared<bool>(false);
};

enum class PageLoadEvent { Started, Finished };

struct PageLoad {
  std::string label;
  PageLoadEvent event = PageLoadEvent::Started;
  std::string url;
};

}  // namespace ostrel::shell
