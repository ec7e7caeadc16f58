#pragma once
// A main window for the close from fullscreen, driven by the test: failure
// switches per operation, a window that can refuse to become hidden, and a
// main thread that is a queue the test drains.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/windows/fullscreen_close.hpp"
#include "shell/window.hpp"

namespace ostrel::testing_events {

class FakeWindow : public shell::Window {
 public:
  bool visible = true;
  bool fullscreen = true;
  bool stays_visible = false;  // hide succeeds but the window is still visible
  int hides = 0;
  int fullscreen_calls = 0;
  std::map<std::string, std::string> faults;  // operation -> error text
  std::vector<std::function<void()>> exit_observers;

  const std::string &label() const override { return label_; }
  Result<std::string> title() const override { return std::string("Ostrel"); }
  Status hide() override {
    OSTREL_TRY(check("hide"));
    ++hides;
    if (!stays_visible) visible = false;
    return ok();
  }
  Status show() override { return visible = true, ok(); }
  Status unminimize() override { return ok(); }
  Status set_focus() override { return ok(); }
  Result<bool> is_visible() const override {
    OSTREL_TRY(check("is_visible"));
    return visible;
  }
  Result<bool> is_fullscreen() const override { return fullscreen; }
  Status set_fullscreen(bool value) override {
    ++fullscreen_calls;
    OSTREL_TRY(check("set_fullscreen"));
    fullscreen = value;
    return ok();
  }
  Status close() override { return ok(); }
  Status destroy() override { return ok(); }
  Status observe_fullscreen_exit(std::function<void()> observer) override {
    OSTREL_TRY(check("observe_fullscreen_exit"));
    exit_observers.push_back(std::move(observer));
    return ok();
  }

  // The system reports the exit from fullscreen.
  void leave_fullscreen() {
    fullscreen = false;
    for (auto &observer : exit_observers) observer();
  }

 private:
  Status check(const std::string &operation) const {
    if (auto it = faults.find(operation); it != faults.end()) return fail(it->second);
    return ok();
  }
  std::string label_ = "main";
};

// The fake window with its main-thread queue, as the close machinery sees it.
struct FakeMain {
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::deque<std::function<void()>> queue;
  std::optional<std::string> post_fault;

  app_lib::MainWindowHandle handle() {
    return app_lib::MainWindowHandle{window, [this](std::function<void()> task) -> Status {
                                       if (post_fault) return fail(*post_fault);
                                       queue.push_back(std::move(task));
                                       return ok();
                                     }};
  }
  // Runs what was posted to the main thread; returns how many tasks ran.
  int drain() {
    int ran = 0;
    while (!queue.empty()) {
      auto task = std::move(queue.front());
      queue.pop_front();
      task();
      ++ran;
    }
    return ran;
  }
};

}  // namespace ostrel::testing_events
