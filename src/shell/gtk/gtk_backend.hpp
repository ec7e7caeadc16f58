#pragma once
// The desktop backend: a GtkApplication (single instance; a second launch is
// the Reopen event), one GtkWindow with a WebKitWebView per label, the app
// scheme over the pages the application hands in, the schemes it registers,
// and the ipc scheme for commands.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/body_readers.hpp"
#include "shell/ipc_protocol.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace ostrel::shell::gtk {

// The scheme of the application's own pages: "ostrel://localhost/index.html".
inline constexpr std::string_view kAppScheme = "ostrel";
// "ostrel://localhost/": the address of every page of the application's own.
const std::string &app_pages();

// The answer to a request of the app scheme, by its URL path ("/index.html");
// the application hands it in, so the backend knows nothing of its pages.
using AppPages = std::function<SchemeResponse(std::string_view path)>;

struct GtkOptions {
  AppPages pages;  // empty: every page is not found
};

class GtkWebWindow;
class GtkDialogs;
class GioLauncher;
class PendingRequest;

class GtkBackend : public Backend, public std::enable_shared_from_this<GtkBackend> {
 public:
  explicit GtkBackend(GtkOptions options);
  ~GtkBackend() override;

  int run(App &app) override;
  bool on_main_thread() const override;
  Status post(std::function<void()> task) override;
  void stop(int code) override;
  void restart() override;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig &config) override;
  std::shared_ptr<Window> window(const std::string &label) const override;
  std::vector<std::string> window_labels() const override;
  Status send_to_page(const PageMessage &message) override;
  Dialogs &dialogs() override;
  Launcher &launcher() override;

  // Whether the loop ended through restart().
  bool restart_requested() const { return restart_.load(); }

  // --- For the windows and scheme handlers (main thread). ---
  App *app() const { return app_; }
  bool stopping() const { return !accepting_.load(); }
  void window_destroyed(const std::string &label);
  void serve_app_scheme(WebKitURISchemeRequest *request);
  void serve_ipc(WebKitURISchemeRequest *request);
  void serve_registered(const std::string &scheme, WebKitURISchemeRequest *request);
  std::shared_ptr<GtkWebWindow> gtk_window(const std::string &label) const;

 private:
  void activate();
  void release_name();
  void register_schemes();
  // Runs fn on the main thread for a page's web view: at once there, else posted.
  Status on_main(std::function<void()> fn);
  // Hands a call whose payload has been read to the application (main thread).
  void deliver_call(ipc::Call call, std::shared_ptr<PendingRequest> pending,
                    const std::string &label);

  GtkOptions options_;
  App *app_ = nullptr;
  GtkApplication *gtk_app_ = nullptr;
  WebKitUserContentManager *content_ = nullptr;
  std::thread::id main_thread_;
  bool started_ = false;
  int exit_code_ = 0;
  std::atomic<bool> accepting_{false};
  std::atomic<bool> restart_{false};
  std::mutex post_mutex_;  // orders post() against the end of the loop

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<GtkWebWindow>> windows_;
  std::unique_ptr<GtkDialogs> dialogs_;
  std::unique_ptr<GioLauncher> launcher_;
  // Large bodies of the ipc scheme are read and parsed here, off the main thread.
  BodyReaders body_readers_{[this](std::function<void()> task) { return post(std::move(task)); }};
};

}  // namespace ostrel::shell::gtk
