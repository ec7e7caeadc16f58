/*
 * Runs the GTK main loop and connects it to the application: activation starts the application or
 * reports a reopen, scheme requests become pages or commands, and answers go back to the page that
 * asked. GTK and WebKit are used on the thread that called run(); work from other threads arrives
 * through post(), which is open only while accepting_ is set. post_mutex_ orders posting against
 * the end of the loop, and mutex_ guards the window map. Ipc calls pass from head check to body
 * reading to deliver_call(), whose responder finishes the pending request.
 */
#include "shell/gtk/gtk_backend.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>

#include "shell/gtk/gio_launcher.hpp"
#include "shell/gtk/gtk_dialogs.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/scheme_io.hpp"
#include "shell/ipc_protocol.hpp"
#include "support/log.hpp"

namespace ostrel::shell::gtk {
namespace {

constexpr std::string_view kTarget = "shell::gtk";
constexpr const char *kLabelKey = "ostrel-label";

using Task = std::function<void()>;

// Exceptions stop here because they must not unwind through GLib's C frames. Returning
// G_SOURCE_REMOVE makes each task run once, after which GLib calls drop_task.
gboolean run_task(gpointer data) {
  try {
    (*static_cast<Task *>(data))();
  } catch (const std::exception &e) {
    log::error(kTarget, "main-thread task failed: {}", e.what());
  } catch (...) {
    log::error(kTarget, "main-thread task failed");
  }
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, whether or not the task ran, so whatever the
// closure captured is released either way.
void drop_task(gpointer data) { delete static_cast<Task *>(data); }

}  // namespace

// Events and channel messages reach only the application's own pages: a web
// view showing a remote page has the bridge too, but no business with them.
const std::string &app_pages() {
  static const std::string prefix = ipc::app_origin(kAppScheme) + "/";
  return prefix;
}

namespace {

// The label of the web view that sent a scheme request; empty when none did.
std::string label_of(WebKitURISchemeRequest *request) {
  WebKitWebView *view = webkit_uri_scheme_request_get_web_view(request);
  if (!view) return {};
  const char *label = static_cast<const char *>(g_object_get_data(G_OBJECT(view), kLabelKey));
  return label ? label : "";
}

// GLib dispatches this from the main loop and not inside the signal handler itself, so ordinary
// calls are allowed. The watch stays installed because a hook can refuse the exit, and a later
// signal must be able to ask again.
gboolean on_exit_signal(gpointer self) {
  auto *backend = static_cast<GtkBackend *>(self);
  if (App *app = backend->app()) app->request_exit(0);
  return G_SOURCE_CONTINUE;
}

// The user data of one scheme registration. WebKit's destroy callback frees it; the backend
// pointer does not own the backend.
struct SchemeBinding {
  GtkBackend *backend;
  std::string scheme;
};

}  // namespace

GtkBackend::GtkBackend(GtkOptions options)
    : options_(std::move(options)),
      dialogs_(std::make_unique<GtkDialogs>(*this)),
      launcher_(std::make_unique<GioLauncher>()) {}

// Defined here, where GtkDialogs and GioLauncher are complete types; the header only declares
// them, and unique_ptr needs the full type to delete them.
GtkBackend::~GtkBackend() = default;

int GtkBackend::run(App &app) {
  app_ = &app;
  main_thread_ = std::this_thread::get_id();
  gtk_app_ = gtk_application_new(app.config().identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect_swapped(gtk_app_, "activate",
                           G_CALLBACK(+[](GtkBackend *self) { self->activate(); }), this);

  GError *error = nullptr;
  // Registering before g_application_run() tells early whether another instance already owns the
  // identifier, which decides the setup below.
  if (!g_application_register(G_APPLICATION(gtk_app_), nullptr, &error)) {
    // Without a session bus there is no single instance to join; run alone.
    // Before setup no log facility is installed: say it on standard error.
    std::fprintf(stderr, "running without single-instance registration: %s\n",
                 error ? error->message : "unknown error");
    g_clear_error(&error);
    g_application_set_flags(G_APPLICATION(gtk_app_), G_APPLICATION_NON_UNIQUE);
  }
  // The remote query is valid only on a registered application, so the order of the two tests
  // matters. After a failed registration this is false and the process runs as an instance of its
  // own.
  const bool remote = g_application_get_is_registered(G_APPLICATION(gtk_app_)) &&
                      g_application_get_is_remote(G_APPLICATION(gtk_app_));
  {
    std::lock_guard lock(post_mutex_);
    // Opened before the loop starts so that tasks posted during activation are accepted. A remote
    // launch never opens it, because no application is started in that process.
    accepting_ = !remote;
  }

  guint term = 0, interrupt = 0;
  if (!remote) {
    GSimpleAction *quit = g_simple_action_new("quit", nullptr);
    g_signal_connect_swapped(quit, "activate", G_CALLBACK(+[](GtkBackend *self) {
                               if (self->app_) self->app_->request_exit(0);
                             }),
                             this);
    g_action_map_add_action(G_ACTION_MAP(gtk_app_), G_ACTION(quit));
    g_object_unref(quit);
    const char *accels[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(gtk_app_, "app.quit", accels);
    // The source ids stay 0 in a remote launch, and the cleanup after the loop relies on that to
    // skip them.
    term = g_unix_signal_add(SIGTERM, on_exit_signal, this);
    interrupt = g_unix_signal_add(SIGINT, on_exit_signal, this);
  }

  // A second launch only activates the running instance, which reopens.
  int status = g_application_run(G_APPLICATION(gtk_app_), 0, nullptr);
  {
    // stop() has normally done this already; doing it again covers a loop that ended some other
    // way.
    std::lock_guard lock(post_mutex_);
    accepting_ = false;
  }
  // A body still being read stops at its next chunk; nothing will answer it.
  body_readers_.shutdown();
  if (term) g_source_remove(term);
  if (interrupt) g_source_remove(interrupt);

  std::map<std::string, std::shared_ptr<GtkWebWindow>> windows;
  {
    std::lock_guard lock(mutex_);
    // The map is emptied under the lock and the windows are discarded after it is released, so a
    // lookup made while a window is torn down cannot deadlock on mutex_.
    windows.swap(windows_);
  }
  for (auto &[label, window] : windows) window->discard();
  if (content_) g_object_unref(content_);
  content_ = nullptr;
  // This must come before the unref below, since the bus connection and the identifier are read
  // from gtk_app_.
  if (restart_) release_name();
  g_object_unref(gtk_app_);
  gtk_app_ = nullptr;
  if (remote) return status;
  // After stop(3) the result is 3. If activation never happened there is no exit code to report,
  // so GLib's status is used, and a status of 0 becomes 1 because the application did not start.
  return started_ ? exit_code_ : (status != 0 ? status : 1);
}

// The program that starts in our place must find the name free, or it would
// only hand over to us; the bus has released it once the call returns.
void GtkBackend::release_name() {
  GDBusConnection *bus = g_application_get_dbus_connection(G_APPLICATION(gtk_app_));
  if (!bus) return;
  GError *error = nullptr;
  // Blocks for at most 5000 milliseconds. A failure is discarded and the restart goes ahead
  // regardless.
  GVariant *reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", g_application_get_application_id(G_APPLICATION(gtk_app_))),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply) g_variant_unref(reply);
  g_clear_error(&error);
}

// Runs on the first activation and again for each later launch that is forwarded here. Only the
// first one sets up schemes, scripts and the application; the others become Reopen events, unless
// the loop is already stopping.
void GtkBackend::activate() {
  if (started_) {
    if (app_ && !stopping()) app_->deliver_run_event(RunEvent::reopen());
    return;
  }
  started_ = true;
  g_application_hold(G_APPLICATION(gtk_app_));  // windows come and go; stop() ends the loop
  register_schemes();
  // Created before app_->start(), because create_window() refuses to work without it. The windows
  // are all given this one manager, so they share the bridge and the page scripts.
  content_ = webkit_user_content_manager_new();
  WebKitUserScript *bridge =
      webkit_user_script_new(ipc::bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  webkit_user_script_unref(bridge);
  for (const auto &text : app_->page_scripts()) {
    WebKitUserScript *script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }

  // A failed start still leaves through the normal path: stop(1) records the code and run()
  // returns it after its cleanup.
  if (auto status = app_->start(); !status) {
    std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
    stop(1);
  }
}

void GtkBackend::register_schemes() {
  WebKitWebContext *context = webkit_web_context_get_default();
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  // The shell's own two schemes are enabled for CORS, and the application's registered schemes are
  // not. All of them are marked secure.
  auto add = [&](const std::string &scheme, bool cors) {
    auto *binding = new SchemeBinding{this, scheme};
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        +[](WebKitURISchemeRequest *request, gpointer data) {
          auto *b = static_cast<SchemeBinding *>(data);
          if (b->scheme == kAppScheme)
            b->backend->serve_app_scheme(request);
          else if (b->scheme == ipc::kScheme)
            b->backend->serve_ipc(request);
          else
            b->backend->serve_registered(b->scheme, request);
        },
        binding, +[](gpointer data) { delete static_cast<SchemeBinding *>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    if (cors) webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  };
  add(std::string(kAppScheme), true);
  add(std::string(ipc::kScheme), true);
  for (const auto &scheme : app_->scheme_names()) {
    if (scheme == kAppScheme || scheme == ipc::kScheme) {
      log::warn(kTarget, "the scheme {} is the shell's own; its handler is not used", scheme);
      continue;
    }
    add(scheme, false);
  }
}

bool GtkBackend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// May be called from any thread. The lock is held until the source is attached, so a task is
// either queued before accepting_ is cleared or refused with an error. Success means queued, not
// run.
Status GtkBackend::post(std::function<void()> task) {
  std::lock_guard lock(post_mutex_);
  if (!accepting_) return fail("the event loop has stopped");
  GSource *source = g_idle_source_new();
  // Idle sources default to a lower priority; this raises the task to that of ordinary events, so
  // a busy loop does not hold it back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new Task(std::move(task)), drop_task);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return ok();
}

// On the main thread fn has finished when this returns, and an exception from it reaches the
// caller. From another thread fn runs later and run_task logs its exceptions.
Status GtkBackend::on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return ok();
  }
  return post(std::move(fn));
}

// Posting is closed before the loop is told to quit, so later tasks are refused and stopping() is
// already true for handlers that still run.
void GtkBackend::stop(int code) {
  exit_code_ = code;
  {
    std::lock_guard lock(post_mutex_);
    accepting_ = false;
  }
  if (gtk_app_) g_application_quit(G_APPLICATION(gtk_app_));
}

void GtkBackend::restart() {
  restart_ = true;
  stop(0);
}

Result<std::shared_ptr<Window>> GtkBackend::create_window(const WindowConfig &config) {
  if (!on_main_thread()) return fail("windows are created on the main thread");
  if (config.label.empty()) return fail("a window needs a label");
  if (!gtk_app_ || !content_) return fail("the event loop is not running");
  {
    std::lock_guard lock(mutex_);
    if (windows_.contains(config.label))
      return fail("a window with the label `" + config.label + "` already exists");
  }
  // Built without holding mutex_. Creation is limited to the main thread, so no other thread can
  // insert the same label between the check above and the insertion below.
  auto window = std::make_shared<GtkWebWindow>(*this, gtk_app_, content_, config,
                                               ipc::page_url(kAppScheme, config.url));
  {
    std::lock_guard lock(mutex_);
    windows_.emplace(config.label, window);
  }
  return std::shared_ptr<Window>(window);
}

std::shared_ptr<GtkWebWindow> GtkBackend::gtk_window(const std::string &label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<Window> GtkBackend::window(const std::string &label) const {
  return gtk_window(label);
}

std::vector<std::string> GtkBackend::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto &[label, window] : windows_) labels.push_back(label);
  return labels;
}

void GtkBackend::window_destroyed(const std::string &label) {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    // Decided under the same lock as the erase, so it describes the map exactly as this removal
    // left it.
    last = windows_.empty();
  }
  // With no window left the application asks to exit, after the Destroyed hooks.
  if (last && !stopping())
    (void)post([this] {
      // Checked again when the task runs: if a Destroyed hook opened a new window after the last
      // one closed, the map is no longer empty and the application stays up.
      if (app_ && window_labels().empty()) app_->request_exit(0);
    });
}

Status GtkBackend::send_to_page(const PageMessage &message) {
  // An early check, so that the caller hears of a missing web view. The task looks the label up
  // again, because the window may close while the task is queued; the message is then dropped
  // silently.
  if (!gtk_window(message.webview)) return fail("the web view `" + message.webview + "` is gone");
  std::string script = ipc::callback_script(message.page, message.callback, message.message);
  return on_main([this, webview = message.webview, script = std::move(script)] {
    if (auto window = gtk_window(webview)) (void)window->evaluate(script, app_pages());
  });
}

Dialogs &GtkBackend::dialogs() { return *dialogs_; }
Launcher &GtkBackend::launcher() { return *launcher_; }

void GtkBackend::serve_app_scheme(WebKitURISchemeRequest *request) {
  const char *path = webkit_uri_scheme_request_get_path(request);
  // Without a page provider the 404 stands for every path.
  SchemeResponse response{404, {}, {}};
  if (options_.pages) response = options_.pages(path ? path : "");
  finish_scheme_request(request, std::move(response));
}

void GtkBackend::serve_registered(const std::string &scheme, WebKitURISchemeRequest *request) {
  auto read = read_scheme_request(request, ipc::kMaxBodyBytes);
  if (!read) {
    finish_scheme_request(request, SchemeResponse{413, {}, {}});
    return;
  }
  // The handler's error text goes to the log only; the page sees a bare 500, or a 413 when the
  // body could not be read.
  auto answer = app_ ? app_->handle_scheme(scheme, label_of(request), *read)
                     : Result<SchemeResponse>(fail("no application"));
  if (!answer) {
    log::warn(kTarget, "scheme {}: {}", scheme, answer.error());
    finish_scheme_request(request, SchemeResponse{500, {}, {}});
    return;
  }
  finish_scheme_request(request, std::move(*answer));
}

void GtkBackend::serve_ipc(WebKitURISchemeRequest *request) {
  // The head is judged before the body is touched, so a refused call costs no body reading.
  auto head = ipc::read_head(read_scheme_head(request), ipc::app_origin(kAppScheme));
  if (auto *refusal = std::get_if<ipc::Refusal>(&head)) {
    finish_scheme_request(request, std::move(refusal->response));
    return;
  }
  auto call = std::make_shared<ipc::Call>(std::move(std::get<ipc::Call>(head)));
  auto pending = std::make_shared<PendingRequest>(request);
  const auto kind = ipc::body_kind(call->headers);
  const auto options = app_->payload_options(call->command);
  // Shared by the inline and the threaded path. It holds the backend weakly, because a reader may
  // finish after the backend is gone, and takes the label now, while the request is at hand.
  auto deliver = [weak = weak_from_this(), call, pending,
                  label = label_of(request)](Result<Payload> payload) {
    auto backend = weak.lock();
    if (!backend) return;
    if (!payload) return pending->finish(ipc::payload_refusal(payload.error()));
    call->payload = std::move(*payload);
    backend->deliver_call(std::move(*call), pending, label);
  };
  // A small body is read and parsed here, so that small calls keep their
  // order; a large one on a reader thread, and the call follows it here.
  auto body = BodyStream::of(request);
  if (!body || body->read_ahead(ipc::kInlineBodyBytes)) {
    // A request without a body reads as zero bytes, which is an ordinary end of input, so it takes
    // the same path as a small body.
    auto read = [&body](char *buffer, std::size_t size) -> Result<std::size_t> {
      return body ? body->read(buffer, size) : Result<std::size_t>(std::size_t{0});
    };
    deliver(ipc::read_payload(kind, read, ipc::kMaxBodyBytes, options));
    return;
  }
  // Each reading of the body is a stream of its own over the web view's copy.
  auto measure = BodyStream::of(request);
  body_readers_.start(
      [body, measure, kind, options](const std::atomic<bool> &stopping) {
        return read_body(*body, measure.get(), kind, options, ipc::kMaxBodyBytes, stopping);
      },
      std::move(deliver));
}

void GtkBackend::deliver_call(ipc::Call call, std::shared_ptr<PendingRequest> pending,
                              const std::string &label) {
  if (!app_) return;
  std::weak_ptr<GtkBackend> weak = weak_from_this();
  CommandRequest command;
  command.command = std::move(call.command);
  command.payload = std::move(call.payload);
  command.headers = std::move(call.headers);
  command.webview_label = label;
  // True only if the label still names an open window at this moment; with a large body, the
  // window may have closed during the reading.
  command.is_webview_window = !label.empty() && gtk_window(label);
  command.origin = std::move(call.origin);
  command.page = std::move(call.page);
  // The answer takes the request with it to the main thread: a reference left
  // behind here would be dropped from a worker, and that costs the main loop
  // a second wake to release it.
  command.responder = Responder([weak, pending = std::move(pending)](Answer answer) mutable {
    auto backend = weak.lock();
    if (!backend) return;
    auto response = std::make_shared<SchemeResponse>(ipc::answer_response(std::move(answer)));
    (void)backend->on_main([pending = std::move(pending), response] {
      pending->finish(std::move(*response));
    });
  });
  app_->handle_invoke(std::move(command));
}

}  // namespace ostrel::shell::gtk
