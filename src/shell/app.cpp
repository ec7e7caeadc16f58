/*
 * Carries requests and events between the backend and the application's handlers, hooks and
 * facilities. A Builder collects the parts and build() moves them into an App, whose run() hands
 * the thread to the backend until the loop ends. The backend calls back into the App, which runs
 * the supplied callbacks behind a guard that turns exceptions into log lines. Facilities, page
 * scripts, the permission judge and resource tables share one mutex, and callbacks run outside it.
 * Every way of quitting meets in finish(), which acts once.
 */
#include "shell/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "support/log.hpp"

namespace ostrel::shell {
namespace {

constexpr std::string_view kTarget = "shell";
constexpr std::string_view kPluginPrefix = "plugin:";

// Runs fn; an exception is logged and reported as false.
template <class F>
bool guarded(std::string_view what, F &&fn) {
  // Wraps the callbacks handed in from outside, so that a throw in one does not unwind through the
  // backend's event loop. Something thrown that is not a std::exception is logged without detail.
  try {
    fn();
    return true;
  } catch (const std::exception &e) {
    log::error(kTarget, "{} failed: {}", what, e.what());
  } catch (...) {
    log::error(kTarget, "{} failed", what);
  }
  return false;
}

// After a handler: a request it did not take is unknown; one it threw on was dropped.
void answer_leftover(CommandRequest &request, bool completed, bool handled) {
  if (!request.responder.pending()) return;
  // This test must come first: a handler that threw never got to set handled, so the other order
  // would report its command as not found.
  if (!completed)
    request.responder.reject(kDroppedAnswer);
  else if (!handled)
    request.responder.reject(command_not_found(request.command));
}

}  // namespace

std::string command_not_found(const std::string &name) { return "Command " + name + " not found"; }

std::string command_not_allowed(const std::string &name) {
  return "Command " + name + " not allowed by ACL";
}

Verdict judge_local_only(const std::string &, const std::string &, const Origin &origin) {
  return Verdict{origin.is_local(), Json()};
}

// --- Builder ---

Builder::Builder() : state_(std::make_unique<StateRegistry>()) {}

Builder &Builder::facility(Facility facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

// Kept as a list, not a map, so that a name registered twice is still visible to build(), which
// refuses it.
Builder &Builder::register_scheme(std::string scheme, SchemeHandler handler) {
  schemes_.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}

// A second call replaces the first hook. The same holds for invoke_handler() and setup(), while
// window-event hooks add up and run in the order they were added.
Builder &Builder::on_page_load(PageLoadHook hook) {
  page_load_ = std::move(hook);
  return *this;
}

Builder &Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

Builder &Builder::compact_byte_arrays() {
  compact_byte_arrays_ = true;
  return *this;
}

Builder &Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder &Builder::on_window_event(WindowEventHook hook) {
  window_hooks_.push_back(std::move(hook));
  return *this;
}

// Uses the builder up: its parts are moved into the App, and a facility refused after that does
// not bring them back.
Result<std::unique_ptr<App>> Builder::build(AppConfig config, std::shared_ptr<Backend> backend) {
  if (!backend) return fail("no backend to run the application");
  if (config.identifier.empty()) return fail("the application has no identifier");
  std::map<std::string, bool> seen;
  for (const auto &[scheme, handler] : schemes_) {
    if (!handler) return fail("scheme " + scheme + " has no handler");
    if (!seen.emplace(scheme, true).second) return fail("scheme " + scheme + " registered twice");
  }
  // Taken out before the builder is moved from. The App constructor does not install facilities;
  // each goes through add_facility(), which checks its name and handler.
  auto facilities = std::move(facilities_);
  std::unique_ptr<App> app(new App(std::move(*this), std::move(config), std::move(backend)));
  for (auto &facility : facilities) OSTREL_TRY(app->add_facility(std::move(facility)));
  return app;
}

// --- App ---

App::App(Builder &&builder, AppConfig config, std::shared_ptr<Backend> backend)
    : config_(std::move(config)),
      paths_(config_.identifier),
      backend_(std::move(backend)),
      state_(std::move(builder.state_)),
      page_load_(std::move(builder.page_load_)),
      invoke_(std::move(builder.invoke_)),
      compact_byte_arrays_(builder.compact_byte_arrays_),
      setup_(std::move(builder.setup_)),
      window_hooks_(std::move(builder.window_hooks_)),
      judge_(config_.judge ? config_.judge : PermissionJudge(judge_local_only)) {
  // build() has already refused repeated names, so each of these inserts.
  for (auto &[scheme, handler] : builder.schemes_) schemes_.emplace(scheme, std::move(handler));
}

App::~App() {
  // Work not started is dropped and running work was asked to stop at the
  // quit. What still runs after the bound would go on using the state that is
  // torn down now, so the process ends here rather than wait for it.
  if (!runtime_.shutdown()) {
    log::error(kTarget, "work was still running at the end of the quit; the process ends now");
    // _Exit() runs no destructors or exit handlers and need not flush streams, so buffered output
    // is written out first.
    std::fflush(nullptr);
    std::_Exit(kUnstoppedWorkExit);
  }
}

int App::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  int code = backend_->run(*this);
  // finish() sets this too. Setting it here covers a loop that ended without finish(), so
  // run_on_main_thread() refuses work from then on.
  stopped_ = true;
  runtime_.request_stop();
  return code;
}

Status App::add_facility(Facility facility) {
  if (facility.name.empty() || !facility.handler)
    return fail("a facility needs a name and a handler");
  std::lock_guard lock(mutex_);
  if (!facilities_.emplace(facility.name, std::move(facility.handler)).second)
    return fail("plugin " + facility.name + " is already registered");
  // Added only once the name is accepted, so a refused duplicate leaves no script behind.
  if (!facility.page_script.empty()) page_scripts_.push_back(std::move(facility.page_script));
  return ok();
}

std::vector<std::string> App::page_scripts() const {
  std::lock_guard lock(mutex_);
  return page_scripts_;
}

void App::set_permission_judge(PermissionJudge judge) {
  std::lock_guard lock(mutex_);
  // An empty judge falls back to the local-only rule, so handle_invoke() always has one to call. A
  // call already being judged keeps the copy it took.
  judge_ = judge ? std::move(judge) : PermissionJudge(judge_local_only);
}

std::shared_ptr<Window> App::get_webview_window(const std::string &label) const {
  return backend_->window(label);
}

std::vector<std::string> App::webview_windows() const { return backend_->window_labels(); }

Result<std::shared_ptr<Window>> App::create_window(const WindowConfig &config) {
  return backend_->create_window(config);
}

// Creates the table on first use. The caller shares ownership, so the table object stays valid
// after the window's Destroyed event has removed it from the map and cleared it.
std::shared_ptr<ResourceTable> App::resources(const std::string &webview_label) {
  std::lock_guard lock(mutex_);
  auto &table = resources_[webview_label];
  if (!table) table = std::make_shared<ResourceTable>();
  return table;
}

bool App::on_main_thread() const { return backend_->on_main_thread(); }

// The status tells whether fn was run or queued, not whether it succeeded: an exception in fn is
// logged and the result is still ok.
Status App::run_on_main_thread(std::function<void()> fn) {
  if (stopped_) return fail("the event loop has stopped");
  if (backend_->on_main_thread()) {
    guarded("main-thread task", fn);
    return ok();
  }
  return backend_->post([fn = std::move(fn)] { guarded("main-thread task", fn); });
}

Status App::emit(const std::string &event, const Json &payload) {
  return deliver_event(event, payload, nullptr);
}

Status App::emit_to(const std::string &label, const std::string &event, const Json &payload) {
  return deliver_event(event, payload, &label);
}

Status App::deliver_event(const std::string &event, const Json &payload,
                          const std::string *target) {
  // The backend is told of every emit, even when no page listens.
  backend_->emitted(event, payload, target);
  // One failed send does not stop the rest. If the second of three listeners fails, the third
  // still gets the event and the second's error is returned; with several failures the last one is
  // returned.
  Status status = ok();
  for (const auto &listener : listeners_.matching(event, target)) {
    if (pages_->gone(listener.webview, listener.page)) continue;
    Json message{{"event", event}, {"id", listener.id}, {"payload", payload}};
    auto sent =
        backend_->send_to_page(PageMessage{PageMessage::Kind::Event, listener.webview,
                                           listener.page, listener.handler, std::move(message)});
    if (!sent) status = std::move(sent);
  }
  return status;
}

Channel App::channel(const CommandRequest &request, ChannelId id) {
  return channel(request.webview_label, request.page, id);
}

Channel App::channel(const std::string &webview_label, const std::string &page, ChannelId id) {
  // The channel may outlive the App, so it holds no pointer to it. The weak pointer keeps a
  // forgotten channel from keeping the backend alive, while the page records are shared and stay
  // readable.
  std::weak_ptr<Backend> backend = backend_;
  return Channel(id, webview_label, page,
                 [pages = pages_, backend](const std::string &webview, const std::string &for_page,
                                           ChannelId cid, const Json &message) -> Status {
                   auto b = backend.lock();
                   if (!b) return fail("the application has ended");
                   // Checked at each send, and by page as well as label: after a reload the label
                   // is the same but the page is not, and the new document must not get the old
                   // one's messages.
                   if (pages->gone(webview, for_page))
                     return fail("the page of the web view `" + webview + "` is gone");
                   return b->send_to_page(
                       PageMessage{PageMessage::Kind::Channel, webview, for_page, cid, message});
                 });
}

Result<std::uint64_t> App::listen(const CommandRequest &request, const std::string &event,
                                  std::optional<std::string> target, std::uint64_t handler) {
  // The old page's listeners were dropped when it was replaced. A late call from it must not add
  // one that would linger under the label.
  if (pages_->gone(request.webview_label, request.page))
    return fail("the page of the web view `" + request.webview_label + "` is gone");
  return listeners_.add(
      EventListener{0, request.webview_label, request.page, event, std::move(target), handler});
}

void App::unlisten(const CommandRequest &request, const std::string &event, std::uint64_t id) {
  listeners_.remove(request.webview_label, event, id);
}

bool App::request_exit(int code) {
  auto ask = [this, code] {
    auto event = RunEvent::exit_requested(code);
    // A callback that throws does not block the exit, unless it had prevented the exit before
    // throwing.
    if (on_run_event_) guarded("run-event callback", [&] { on_run_event_(*this, event); });
    if (event.exit_prevented()) return false;
    finish(code, false);
    return true;
  };
  if (backend_->on_main_thread()) return ask();
  // The queued call's own result is discarded, so an exit that the callback later prevents has
  // still returned true here.
  if (auto posted = backend_->post(ask); !posted) {
    log::warn(kTarget, "could not request exit: {}", posted.error());
    return false;
  }
  return true;
}

void App::exit(int code) {
  // finish() runs the Exit callback, so it is brought to the main thread here, as in restart() and
  // request_exit().
  if (backend_->on_main_thread()) return finish(code, false);
  if (auto posted = backend_->post([this, code] { finish(code, false); }); !posted)
    log::warn(kTarget, "could not exit: {}", posted.error());
}

void App::restart() {
  if (backend_->on_main_thread()) return finish(0, true);
  if (auto posted = backend_->post([this] { finish(0, true); }); !posted)
    log::warn(kTarget, "could not restart: {}", posted.error());
}

void App::finish(int code, bool restart) {
  // The first call wins: exit(3) followed by restart() ends with code 3 and no restart. It also
  // stops a second round when the Exit callback itself calls exit().
  if (exiting_.exchange(true)) return;
  // Running work winds down while the exit's own stop sequences run.
  runtime_.request_stop();
  auto event = RunEvent::exit();
  if (on_run_event_) guarded("run-event callback", [&] { on_run_event_(*this, event); });
  // Set after the callback, so run_on_main_thread() still takes work while the application's stop
  // sequence runs.
  stopped_ = true;
  if (restart)
    backend_->restart();
  else
    backend_->stop(code);
}

Status App::start() {
  // Windows come before the setup hook so that the hook can look them up. The first one that fails
  // ends the start, and the hook is not run.
  for (const auto &window : config_.windows) {
    if (!window.create_at_start) continue;
    auto created = backend_->create_window(window);
    if (!created) return fail(created.error());
  }
  if (setup_) {
    // Stands as the result if the hook throws, because the assignment below is then never reached.
    Status status = fail("the setup hook threw");
    guarded("setup hook", [&] { status = setup_(*this); });
    return status;
  }
  return ok();
}

void App::handle_invoke(CommandRequest request) {
  // Noted before any handler runs, because listen() and the channels ask these records whether the
  // calling page is gone.
  pages_->seen(request.webview_label, request.page);
  // A copy, because the handler gets the request by mutable reference and the name is still needed
  // for the log if it throws.
  const std::string name = request.command;
  // "plugin:shell|open" has its bar at index 12: the facility is the 5 characters from index 7,
  // "shell", and the command is what follows the bar, "open".
  if (name.starts_with(kPluginPrefix)) {
    // Every facility call is judged by its whole name first, a malformed one too.
    auto bar = name.find('|', kPluginPrefix.size());
    // Both are copied under the lock and called after it is released. A handler may call
    // add_facility() or resources(), which take the same mutex and would deadlock.
    PermissionJudge judge;
    FacilityHandler handler;
    {
      std::lock_guard lock(mutex_);
      judge = judge_;
      if (bar != std::string::npos) {
        auto it = facilities_.find(name.substr(kPluginPrefix.size(), bar - kPluginPrefix.size()));
        if (it != facilities_.end()) handler = it->second;
      }
    }
    Verdict verdict = judge(name, request.webview_label, request.origin);
    // Refusal comes before either "not found" answer, so a page that is not allowed cannot learn
    // from the reply which facilities exist.
    if (!verdict.allowed) return request.responder.reject(command_not_allowed(name));
    if (bar == std::string::npos) return request.responder.reject(command_not_found(name));
    std::string command = name.substr(bar + 1);
    bool handled = false;
    // An unknown facility counts as completed but not handled, which answer_leftover() turns into
    // "not found". A missing invoke handler is treated the same way below.
    bool completed = !handler || guarded(name, [&] {
      handled = handler(*this, command, request, verdict.scopes);
    });
    return answer_leftover(request, completed, handled);
  }
  // Application commands are not put to the judge; the origin alone decides.
  if (!request.origin.is_local()) return request.responder.reject(command_not_allowed(name));
  bool handled = false;
  bool completed = !invoke_ || guarded(name, [&] { handled = invoke_(*this, request); });
  answer_leftover(request, completed, handled);
}

support::json::ParseOptions App::payload_options(std::string_view command) const {
  support::json::ParseOptions options;
  options.compact_byte_arrays = compact_byte_arrays_ && !command.starts_with(kPluginPrefix);
  return options;
}

Result<SchemeResponse> App::handle_scheme(const std::string &scheme,
                                          const std::string &webview_label,
                                          const SchemeRequest &request) {
  // Read without the lock: the map is filled in the constructor and not changed afterwards.
  auto it = schemes_.find(scheme);
  if (it == schemes_.end()) return fail("no handler for the scheme " + scheme);
  // Stays empty when the handler throws, which is how the failure is noticed below.
  std::optional<SchemeResponse> response;
  guarded("scheme " + scheme, [&] { response = it->second(*this, webview_label, request); });
  if (!response) return fail("the handler of the scheme " + scheme + " failed");
  return std::move(*response);
}

std::vector<std::string> App::scheme_names() const {
  std::vector<std::string> names;
  for (const auto &[scheme, handler] : schemes_) names.push_back(scheme);
  return names;
}

bool App::deliver_window_event(Window &window, const WindowEvent &event) {
  // Each hook is guarded on its own, so one that throws does not keep the later ones from running.
  for (auto &hook : window_hooks_)
    guarded("window-event hook", [&] { hook(*this, window, event); });
  // Cleanup follows the hooks, so they can still reach the window's resources during Destroyed.
  if (event.kind() == WindowEventKind::Destroyed) {
    std::shared_ptr<ResourceTable> table;
    {
      std::lock_guard lock(mutex_);
      if (auto it = resources_.find(window.label()); it != resources_.end()) {
        table = std::move(it->second);
        resources_.erase(it);
      }
    }
    // Cleared after the lock is released, since letting resources go may run code that calls back
    // into the App.
    if (table) table->clear();
    listeners_.drop(window.label());
    pages_->closed(window.label());
  }
  return event.kind() == WindowEventKind::CloseRequested && !event.close_prevented();
}

void App::deliver_page_load(const PageLoad &load) {
  if (page_load_) guarded("page-load hook", [&] { page_load_(*this, load); });
}

void App::page_replaced(const std::string &webview_label) {
  listeners_.drop(webview_label);
  pages_->replaced(webview_label);
}

void App::open_link(const std::string &webview_label, const std::string &url) {
  CommandRequest request;
  request.command = kOpenCommand;
  request.payload = Json{{"path", url}};
  request.webview_label = webview_label;
  request.origin = Origin::local();
  // The address is not logged: it may carry a query.
  request.responder = Responder([webview_label](Answer answer) {
    // Only failures are of interest, as no page waits for this answer. A string error is logged as
    // its text, because dump() would put it in quotes.
    if (auto *error = std::get_if<Answer::Error>(&answer.content))
      log::warn(kTarget, "a link of {} was not opened: {}", webview_label,
                error->value.is_string() ? error->value.get<std::string>() : error->value.dump());
  });
  handle_invoke(std::move(request));
}

void App::deliver_run_event(const RunEvent &event) {
  switch (event.kind()) {
    case RunEventKind::Exit:
      // finish() calls the run-event callback itself, so it is not called here as well.
      return finish(0, false);
    case RunEventKind::ExitRequested:
      // The callback gets a fresh event built from the code. Preventing the exit there keeps the
      // loop running but does not mark the event passed in.
      request_exit(event.code());
      return;
    case RunEventKind::Reopen:
      if (on_run_event_) guarded("run-event callback", [&] { on_run_event_(*this, event); });
      return;
  }
}

}  // namespace ostrel::shell
