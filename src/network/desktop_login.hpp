#pragma once
// The browser-login callback: a one-shot HTTP listener on 127.0.0.1 that
// takes the posted session for a state the web interface chose, and the
// opener of the product's legal pages. A listener serves a few connections
// at once, each within one deadline for its whole request, so no local
// client can hold up the browser's callback.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "product/build_variant.hpp"
#include "shell/app.hpp"
#include "shell/dialogs.hpp"
#include "support/json/json.hpp"
#include "support/result.hpp"

namespace ostrel::desktop_login {

inline constexpr std::string_view kCallbackEvent = "desktop-login-callback";
inline constexpr std::string_view kErrorEvent = "desktop-login-error";
inline constexpr std::string_view kLoginWindow = "desktop-login";

// What the listener does through the shell.
struct LoginHooks {
  std::function<Status(std::string_view event, const support::json::Value &payload)> emit;
  std::function<void()> focus_main_window;
  std::function<void()> close_login_window;
};

// What the application runs before the login brings its main window forward
// (start-up wires the cancel of a pending close from fullscreen). Managed
// state; without it the window is only brought forward.
struct MainWindowFocus {
  std::function<void()> before;
};

struct ListenerLimits {
  std::chrono::milliseconds lifetime{300'000};
  // For one connection's whole request, from its accept to its last byte.
  std::chrono::milliseconds request_timeout{10'000};
  // The longest wait for the sockets: how soon a stop is noticed.
  std::chrono::milliseconds accept_poll{100};
  // Connections served at once. One more pushes out the oldest that has
  // sent nothing; while every one has begun its request, the next waits.
  std::size_t max_connections = 16;
};

struct DesktopLoginListener {
  std::string callback_url;
};

// 16 to 128 bytes of A-Z, a-z, 0-9, "-" and "_".
bool valid_state(std::string_view state);

// The application's login listeners. Each binds 127.0.0.1:0 and serves
// callbacks on a thread of its own until a valid one, a listener failure or
// the end of its lifetime; all are stopped and joined with this object.
class Listeners {
 public:
  Listeners();
  ~Listeners();
  Listeners(const Listeners &) = delete;
  Listeners &operator=(const Listeners &) = delete;

  Result<DesktopLoginListener> start(LoginHooks hooks, std::string state, ListenerLimits limits = {});
  // Ends every listener without an event and joins its thread; later starts
  // are refused. Idempotent.
  void stop_all();
  // Listeners whose thread has not ended yet.
  std::size_t running();

 private:
  struct Running;
  void reap_finished();

  std::mutex mutex_;
  std::vector<std::unique_ptr<Running>> running_;
  bool stopped_ = false;
};

// The hooks of the running application: events to every window, the main
// window brought forward (after its MainWindowFocus hook), the login window
// closed.
LoginHooks app_hooks(shell::App &app);

// Whether a legal page may be opened for the calling window.
bool legal_url_allowed(std::string_view window_label, std::string_view url,
                       const build_variant::BrandLinks &links);

// The body of `open_desktop_login_legal_url`.
Status open_legal_url(std::string_view window_label, std::string_view url,
                      const build_variant::BrandLinks &links, shell::Launcher &launcher);

support::json::Value listener_json(const DesktopLoginListener &listener);

}  // namespace ostrel::desktop_login
