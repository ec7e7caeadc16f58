#pragma once
// The headless backend: windows are records with failure switches, the main
// thread is a task queue, dialogs and launches answer from a script, and
// every event and channel message sent to the pages is logged.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/headless/headless_chrome.hpp"
#include "shell/headless/main_queue.hpp"
#include "shell/headless/request_history.hpp"

namespace ostrel::shell::headless {

// The exit code of a harness whose application asked to restart.
inline constexpr int kRestartExitCode = 3;

struct WindowRecord {
  std::string label;
  std::string url;
  std::string title;
  bool visible = true;
  bool minimized = false;
  bool focused = false;
  bool fullscreen = false;
  WindowState state;
  // Whether it was to fit its monitor when created (the margin), as configured.
  std::optional<std::pair<int, int>> prevent_overflow;
  std::optional<std::array<std::uint8_t, 4>> background;
  int drags = 0;  // start_dragging calls
};

// The one monitor of the headless backend, unless a test sets another.
inline const Monitor kHeadlessMonitor{"headless", 0, 0, 1920, 1080, 1.0, true, std::nullopt};

struct EmittedEvent {
  std::string event;
  std::optional<std::string> target;  // null: every page
  Json payload;
};

class HeadlessBackend : public Backend, public std::enable_shared_from_this<HeadlessBackend> {
 public:
  // Names of the window operations that can be made to fail.
  static const std::set<std::string> &window_operations();

  HeadlessBackend();
  ~HeadlessBackend() override;

  int run(App &app) override;
  bool on_main_thread() const override;
  Status post(std::function<void()> task) override;
  void stop(int code) override;
  void restart() override;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig &config) override;
  std::shared_ptr<Window> window(const std::string &label) const override;
  std::vector<std::string> window_labels() const override;
  Status send_to_page(const PageMessage &message) override;
  void emitted(const std::string &event, const Json &payload, const std::string *target) override;
  Dialogs &dialogs() override;
  Launcher &launcher() override;

  // --- Driving the backend (the control protocol, tests). ---
  // Queues work on the main thread; never subject to the posting fault.
  bool run_on_main(std::function<void()> task);
  // Makes a window operation (or, with an empty label, posting to the main
  // thread: operation "post") fail with the text; nullopt clears the switch.
  Status set_fault(const std::string &label, const std::string &operation,
                   std::optional<std::string> error);
  std::optional<std::string> fault(const std::string &label, const std::string &operation) const;

  std::optional<WindowRecord> record(const std::string &label) const;
  // The window's in-memory chrome, or null when there is no such window.
  std::shared_ptr<HeadlessChrome> chrome(const std::string &label) const;
  // Changes a record as the user or the system would, without events.
  Status update_record(const std::string &label, const std::function<void(WindowRecord &)> &change);
  // The user asks to close the window (main thread): hooks run; returns whether it was prevented.
  Result<bool> request_close(const std::string &label);
  Status destroy_window(const std::string &label);
  // The window entered or left fullscreen (main thread): the record changes,
  // the hooks see FullscreenChanged, and on leaving the exit observers run
  // and then the chrome posts an update.
  Status notify_fullscreen(const std::string &label, bool fullscreen);

  std::vector<EmittedEvent> events() const;
  // The messages sent to channel `id` (of the page, when one is given).
  std::vector<Json> channel_messages(ChannelId id, const std::string *page = nullptr) const;
  // Every event handed to a page's listener, in order.
  std::vector<PageMessage> deliveries() const;

  // The screen windows are placed on, and the pointer on it (physical pixels).
  void set_monitor(Monitor monitor);
  void set_pointer(PointerPosition position);

  void queue_dialog_answers(std::vector<Json> answers);
  // The latest dialogs shown and launches asked for, oldest first (the
  // histories also count them all).
  std::vector<Json> dialog_requests() const { return dialog_history().latest(); }
  RequestHistory dialog_history() const;
  void queue_launch_answers(std::vector<Json> answers);
  std::vector<Json> launch_requests() const { return launch_history().latest(); }
  RequestHistory launch_history() const;

  App *app() const { return app_; }

 private:
  class HeadlessWindow;
  class ScriptedDialogs;
  class ScriptedLauncher;
  friend class HeadlessWindow;
  friend class ScriptedDialogs;
  friend class ScriptedLauncher;

  struct WindowSlot {
    WindowRecord record;
    std::shared_ptr<HeadlessWindow> window;
    std::shared_ptr<HeadlessChrome> chrome;
    std::vector<std::function<void()>> exit_observers;
  };

  std::optional<Json> next_answer(std::deque<Json> &queue);

  MainQueue queue_;
  App *app_ = nullptr;
  mutable std::mutex mutex_;
  std::map<std::string, WindowSlot> windows_;
  std::map<std::pair<std::string, std::string>, std::string> faults_;
  std::vector<EmittedEvent> events_;
  std::vector<PageMessage> page_messages_;
  Monitor monitor_ = kHeadlessMonitor;
  PointerPosition pointer_;
  std::deque<Json> dialog_answers_;
  RequestHistory dialog_requests_;
  std::deque<Json> launch_answers_;
  RequestHistory launch_requests_;
  std::unique_ptr<ScriptedDialogs> dialogs_;
  std::unique_ptr<ScriptedLauncher> launcher_;
};

}  // namespace ostrel::shell::headless
