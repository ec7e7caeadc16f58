#pragma once
// The application: built once from a Builder, then run by a backend. It keeps
// managed state, facilities, schemes and hooks, routes every incoming request
// and event, and offers windows, channels, events, paths and the run time.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.hpp"
#include "shell/channel.hpp"
#include "shell/event_listeners.hpp"
#include "shell/events.hpp"
#include "shell/pages.hpp"
#include "shell/paths.hpp"
#include "shell/request.hpp"
#include "shell/resource_table.hpp"
#include "shell/runtime.hpp"
#include "shell/scheme.hpp"
#include "shell/state.hpp"
#include "shell/window.hpp"
#include "support/json/json.hpp"

namespace ostrel::shell {

class App;

// The permission authority's decision on one facility call.
struct Verdict {
  bool allowed = false;
  Json scopes;  // what the allowing entries grant; handed to the facility
};
using PermissionJudge = std::function<Verdict(const std::string &command_key,
                                              const std::string &window_label, const Origin &)>;
// Allows the application's own pages, refuses every remote page.
Verdict judge_local_only(const std::string &command_key, const std::string &window_label,
                         const Origin &origin);

// A facility serves the calls "plugin:<name>|<command>". The handler returns
// false for a command it does not know (the shell then answers "not found").
using FacilityHandler =
    std::function<bool(App &, const std::string &command, CommandRequest &, const Json &scopes)>;
struct Facility {
  std::string name;
  FacilityHandler handler;
  // A script the desktop backend runs in the top frame of every page when the
  // document starts, after the bridge; empty for none. Only the facilities
  // present when the event loop starts have theirs run.
  std::string page_script{};
};

// Called for every application command; returns whether it took the request.
using InvokeHandler = std::function<bool(App &, CommandRequest &)>;
using SetupHook = std::function<Status(App &)>;
using WindowEventHook = std::function<void(App &, Window &, const WindowEvent &)>;
using PageLoadHook = std::function<void(App &, const PageLoad &)>;
using RunEventHandler = std::function<void(App &, const RunEvent &)>;

struct AppConfig {
  std::string identifier;  // reverse-DNS id; names the log and cache directories
  std::string product_name;
  std::string version;
  std::vector<WindowConfig> windows;
  PermissionJudge judge;  // empty: judge_local_only
};

// The process facility's command that opens an address with the system's
// opener; the shell sends a page's links to other sites through it.
inline constexpr const char *kOpenCommand = "plugin:shell|open";

// "Command <name> not found" and "Command <name> not allowed by ACL".
std::string command_not_found(const std::string &name);
std::string command_not_allowed(const std::string &name);

class Builder {
 public:
  Builder();

  template <class T, class... Args>
  Builder &manage(Args &&...args) {
    state_->manage<T>(std::forward<Args>(args)...);
    return *this;
  }
  Builder &facility(Facility facility);
  Builder &register_scheme(std::string scheme, SchemeHandler handler);
  Builder &on_page_load(PageLoadHook hook);
  Builder &invoke_handler(InvokeHandler handler);
  // The invoke handler reads its arguments with json::read_as and json::Record
  // (support/json/json.hpp), which take an array of byte values in its compact
  // form as the array it stands for: the backends then deliver such arrays
  // among an application command's arguments in that form (a file sent as
  // bytes costs a byte per byte, not a JSON value per byte).
  Builder &compact_byte_arrays();
  Builder &setup(SetupHook hook);
  Builder &on_window_event(WindowEventHook hook);

  // Fails on a facility or scheme registered twice.
  Result<std::unique_ptr<App>> build(AppConfig config, std::shared_ptr<Backend> backend);

 private:
  friend class App;
  std::unique_ptr<StateRegistry> state_;
  std::vector<Facility> facilities_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  PageLoadHook page_load_;
  InvokeHandler invoke_;
  bool compact_byte_arrays_ = false;
  SetupHook setup_;
  std::vector<WindowEventHook> window_hooks_;
};

// The exit status of a process whose run time still had work running after
// its stop bound: the process ends at once instead of waiting for it.
inline constexpr int kUnstoppedWorkExit = 70;

class App {
 public:
  ~App();
  App(const App &) = delete;
  App &operator=(const App &) = delete;

  // Runs the event loop on this thread until the application exits; returns its exit code.
  int run(RunEventHandler on_run_event);

  // Managed state.
  template <class T, class... Args>
  bool manage(Args &&...args) {
    return state_->manage<T>(std::forward<Args>(args)...);
  }
  template <class T>
  T &state() const {
    return state_->state<T>();
  }
  template <class T>
  T *try_state() const {
    return state_->try_state<T>();
  }

  // Adds a facility to the running application; fails if the name is taken.
  Status add_facility(Facility facility);
  void set_permission_judge(PermissionJudge judge);

  // Windows.
  std::shared_ptr<Window> get_webview_window(const std::string &label) const;
  std::vector<std::string> webview_windows() const;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig &config);
  std::shared_ptr<ResourceTable> resources(const std::string &webview_label);

  // Runs fn on the main thread: at once when called there, else queued.
  // Fails once the loop has stopped, or when the backend cannot post.
  Status run_on_main_thread(std::function<void()> fn);
  bool on_main_thread() const;

  // Pages. An event reaches the listeners that match it (every listener of
  // the event, or for a label those of that target); a channel's messages go
  // to the page that made the call.
  Status emit(const std::string &event, const Json &payload);
  Status emit_to(const std::string &label, const std::string &event, const Json &payload);
  Channel channel(const CommandRequest &request, ChannelId id);
  Channel channel(const std::string &webview_label, const std::string &page, ChannelId id);

  // Registers the calling page's listener of the event (for one target label,
  // or any); its callback `handler` receives {"event","id","payload"}.
  // Returns the listener's id; fails for a page that is gone.
  Result<std::uint64_t> listen(const CommandRequest &request, const std::string &event,
                               std::optional<std::string> target, std::uint64_t handler);
  // Ends a listener of the calling web view.
  void unlisten(const CommandRequest &request, const std::string &event, std::uint64_t id);
  const EventListeners &listeners() const { return listeners_; }
  // The page scripts of the facilities, in the order they were added.
  std::vector<std::string> page_scripts() const;

  const AppConfig &config() const { return config_; }
  const Paths &paths() const { return paths_; }
  // Asked to stop at the quit; its shutdown, when the application is
  // destroyed, is bounded (see ~App).
  Runtime &runtime() { return runtime_; }
  Dialogs &dialogs() { return backend_->dialogs(); }
  Launcher &launcher() { return backend_->launcher(); }

  // Asks to quit as the user does: ExitRequested (which may prevent it), then Exit.
  // On the main thread returns whether the exit went ahead; elsewhere whether it was queued.
  bool request_exit(int code = 0);
  // Exits without asking: Exit, then the loop ends with the code.
  void exit(int code);
  // Exit, then the application starts again.
  void restart();

  // --- Called by the backend, on the main thread. ---
  // Creates the configured windows and runs the setup hook.
  Status start();
  void handle_invoke(CommandRequest request);
  // How a backend parses the JSON payload of a call of `command`: byte arrays
  // in their compact form for an application command when the invoke
  // handler takes them; a facility's call always in the general form.
  support::json::ParseOptions payload_options(std::string_view command) const;
  bool compact_byte_arrays() const { return compact_byte_arrays_; }
  // Fails when no handler is registered for the scheme.
  Result<SchemeResponse> handle_scheme(const std::string &scheme, const std::string &webview_label,
                                       const SchemeRequest &request);
  // The schemes that have a handler, for the backend to register with its web views.
  std::vector<std::string> scheme_names() const;
  // Runs the hooks; for an unprevented CloseRequested returns true (the backend then destroys).
  bool deliver_window_event(Window &window, const WindowEvent &event);
  void deliver_page_load(const PageLoad &load);
  // A new document replaced the web view's page: its listeners end and
  // messages for the old page are dropped.
  void page_replaced(const std::string &webview_label);
  // A page asked to follow a link to another site: it is opened with the
  // system's opener through the process facility's open, as that page's own
  // call would be (the permission tables decide); a failure is logged.
  void open_link(const std::string &webview_label, const std::string &url);
  // Delivers a run event to the callback; Exit also ends the loop.
  void deliver_run_event(const RunEvent &event);
  bool stopped() const { return stopped_.load(); }

 private:
  friend class Builder;
  App(Builder &&builder, AppConfig config, std::shared_ptr<Backend> backend);
  void finish(int code, bool restart);
  Status deliver_event(const std::string &event, const Json &payload, const std::string *target);

  AppConfig config_;
  Paths paths_;
  std::shared_ptr<Backend> backend_;
  std::unique_ptr<StateRegistry> state_;
  std::map<std::string, SchemeHandler> schemes_;
  PageLoadHook page_load_;
  InvokeHandler invoke_;
  const bool compact_byte_arrays_;
  SetupHook setup_;
  std::vector<WindowEventHook> window_hooks_;
  RunEventHandler on_run_event_;

  mutable std::mutex mutex_;
  std::map<std::string, FacilityHandler> facilities_;
  std::vector<std::string> page_scripts_;
  PermissionJudge judge_;
  std::map<std::string, std::shared_ptr<ResourceTable>> resources_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> exiting_{false};
  EventListeners listeners_;
  std::shared_ptr<Pages> pages_ = std::make_shared<Pages>();  // channels may outlive the app

  Runtime runtime_;  // last: destroyed first, so no task outlives the members it uses
};

}  // namespace ostrel::shell
