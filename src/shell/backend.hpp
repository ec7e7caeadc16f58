#pragma once
// What a backend (desktop or headless) gives the shell core. The core owns the
// hooks and routing; the backend owns the event loop, the windows and the
// transport to the pages.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/channel.hpp"
#include "shell/dialogs.hpp"
#include "shell/types.hpp"
#include "shell/window.hpp"
#include "support/result.hpp"

namespace ostrel::shell {

class App;

// A message for one callback of one page of a web view: a channel's message,
// or an event for one of the page's listeners.
struct PageMessage {
  enum class Kind { Channel, Event };
  Kind kind = Kind::Channel;
  std::string webview;
  std::string page;
  std::uint64_t callback = 0;
  Json message;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Runs the event loop on the calling thread, which becomes the main thread,
  // until stop() is called; returns the exit code. First thing in the loop it
  // calls app.start() and ends with status 1 if that fails.
  virtual int run(App &app) = 0;
  virtual bool on_main_thread() const = 0;
  // Queues the task for the main thread; fails once the loop has stopped.
  virtual Status post(std::function<void()> task) = 0;
  // Ends the loop with the code after the current task (called on the main thread).
  virtual void stop(int code) = 0;
  // Ends the loop and starts the application again.
  virtual void restart() = 0;

  virtual Result<std::shared_ptr<Window>> create_window(const WindowConfig &config) = 0;
  virtual std::shared_ptr<Window> window(const std::string &label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;

  // Delivers the message to its page; fails when the web view is gone. A page
  // that is no longer the web view's own drops it (its bridge checks the page).
  virtual Status send_to_page(const PageMessage &message) = 0;
  // An event was emitted (to every page, or to the target label), before it
  // reaches the listeners that match; a backend may keep a record.
  virtual void emitted(const std::string &event, const Json &payload, const std::string *target) {
    (void)event, (void)payload, (void)target;
  }

  virtual Dialogs &dialogs() = 0;
  virtual Launcher &launcher() = 0;
};

}  // namespace ostrel::shell
