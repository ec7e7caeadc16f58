/*
 * Stands in for a desktop: windows are records in a map, dialogs and launches are answered from
 * scripted queues, and what the application sends out is stored for later reading. One mutex
 * guards the windows, faults, queues and histories; window events and observers are delivered
 * after it is released, since they may call back into the backend. Window objects hold a label and
 * look their record up on each call, so they may outlive the window and then report it as not
 * found. Tasks and the exit code pass through the event queue that run() drives.
 */
#include "shell/headless/headless_backend.hpp"

#include <cstdio>
#include <tuple>

#include "shell/window_fit.hpp"
#include "support/log.hpp"

namespace ostrel::shell::headless {
namespace {

constexpr const char *kWindowNotFound = "window not found";

Json filters_json(const std::vector<FileFilter> &filters) {
  Json out = Json::array();
  for (const auto &f : filters) out.push_back(Json{{"name", f.name}, {"extensions", f.extensions}});
  return out;
}

// An unset directory is recorded as null, so the request has the same keys whether or not one was
// given.
Json file_dialog_json(const char *kind, const FileDialogOptions &o) {
  return Json{{"kind", kind},
              {"title", o.title},
              {"directory", o.directory ? Json(o.directory->string()) : Json()},
              {"file_name", o.file_name},
              {"multiple", o.multiple},
              {"directories", o.directories},
              {"filters", filters_json(o.filters)},
              {"parent", o.parent_label}};
}

std::string_view launch_kind(LaunchKind kind) {
  switch (kind) {
    case LaunchKind::Open:
      return "open";
    case LaunchKind::Reveal:
      return "reveal";
    case LaunchKind::OpenWith:
      return "open-with";
    case LaunchKind::OpenUrl:
      return "open-url";
  }
  // Covers a value that no case names. The switch has no default, so a compiler can warn when a
  // new kind is left out.
  return "open";
}

// The error text of a scripted answer {"error": "..."}, if it is one.
std::optional<std::string> scripted_error(const Json &answer) {
  // An "error" that is not a string does not count as a scripted failure; the caller then judges
  // the answer by its own rules.
  if (answer.is_object() && answer.contains("error") && answer["error"].is_string())
    return answer["error"].get<std::string>();
  return std::nullopt;
}

}  // namespace

// A handle to one window, shared by its slot and the callers. It refers to the backend without
// owning it, so it must not be used once the backend is destroyed.
class HeadlessBackend::HeadlessWindow : public Window {
 public:
  HeadlessWindow(HeadlessBackend &backend, std::string label)
      : backend_(backend), label_(std::move(label)) {}

  const std::string &label() const override { return label_; }

  Result<std::string> title() const override {
    std::string out;
    OSTREL_TRY(with_record("title", [&](WindowRecord &r) { out = r.title; }));
    return out;
  }
  Status hide() override {
    // A hidden window gives up the focus, and show() does not give it back; that takes
    // set_focus().
    return with_record("hide", [](WindowRecord &r) { r.visible = false, r.focused = false; });
  }
  Status show() override {
    return with_record("show", [](WindowRecord &r) { r.visible = true; });
  }
  Status unminimize() override {
    return with_record("unminimize", [](WindowRecord &r) { r.minimized = false; });
  }
  Status set_focus() override {
    // The empty change is there for its checks: the window must exist and have no fault set. The
    // lock is then taken again, because moving the focus writes the records of the other windows
    // too.
    OSTREL_TRY(with_record("set_focus", [](WindowRecord &) {}));
    std::lock_guard lock(backend_.mutex_);
    for (auto &[label, slot] : backend_.windows_) slot.record.focused = label == label_;
    return ok();
  }
  Result<bool> is_visible() const override {
    bool out = false;
    OSTREL_TRY(with_record("is_visible", [&](WindowRecord &r) { out = r.visible; }));
    return out;
  }
  Result<bool> is_fullscreen() const override {
    bool out = false;
    OSTREL_TRY(with_record("is_fullscreen", [&](WindowRecord &r) { out = r.fullscreen; }));
    return out;
  }
  // Only the record changes: the system's notification of the change is scripted
  // (notify_fullscreen), as it comes later and separately on a desktop.
  Status set_fullscreen(bool fullscreen) override {
    return with_record("set_fullscreen", [&](WindowRecord &r) { r.fullscreen = fullscreen; });
  }
  Status close() override {
    // Success means that the request was accepted, not that the window closed: the application is
    // asked later, on the main thread, and may refuse.
    OSTREL_TRY(with_record("close", [](WindowRecord &) {}));
    // The task captures the label and the backend but not this, as the window object may be gone
    // when it runs.
    std::string label = label_;
    HeadlessBackend *backend = &backend_;
    backend_.run_on_main([backend, label] {
      if (auto r = backend->request_close(label); !r)
        log::warn("shell::headless", "close of {} failed: {}", label, r.error());
    });
    return ok();
  }
  Status destroy() override {
    // Unlike close(), this asks no one and takes the window out of the map before returning.
    OSTREL_TRY(with_record("destroy", [](WindowRecord &) {}));
    return backend_.destroy_window(label_);
  }
  Result<WindowState> state() const override {
    WindowState out;
    OSTREL_TRY(with_record("state", [&](WindowRecord &r) {
      // Focus and minimising are tracked beside r.state, so the copy's own two fields are
      // overwritten with the current values.
      out = r.state;
      out.focused = r.focused;
      out.minimized = r.minimized;
    }));
    return out;
  }
  Status change(const WindowChange &c) override {
    // Fields that are not set leave the record as it is. The whole change is made under one lock,
    // so a reader sees either none of it or all of it.
    return with_record("change", [&](WindowRecord &r) {
      if (c.title) r.title = *c.title;
      if (c.size) {
        // There is no frame around a headless window, so inner and outer sizes are kept equal.
        r.state.width = r.state.outer_width = c.size->first;
        r.state.height = r.state.outer_height = c.size->second;
      }
      if (c.position) std::tie(r.state.x, r.state.y) = *c.position;
      if (c.theme) r.state.theme = *c.theme;
      if (c.background) r.background = *c.background;
      if (c.toggle_maximize) r.state.maximized = !r.state.maximized;
      // Nothing is moved; the count is the trace a drag request leaves in the record.
      if (c.start_dragging) ++r.drags;
    });
  }
  Result<std::vector<Monitor>> monitors() const override {
    OSTREL_TRY(with_record("monitors", [](WindowRecord &) {}));
    std::lock_guard lock(backend_.mutex_);
    return std::vector<Monitor>{backend_.monitor_};
  }
  Result<PointerPosition> cursor_position() const override {
    OSTREL_TRY(with_record("cursor_position", [](WindowRecord &) {}));
    std::lock_guard lock(backend_.mutex_);
    return backend_.pointer_;
  }
  Status observe_fullscreen_exit(std::function<void()> observer) override {
    // check() has released the lock by the time it returns, so the lookup below is repeated before
    // the observer is stored.
    if (auto error = check("observe_fullscreen_exit")) return fail(*error);
    std::lock_guard lock(backend_.mutex_);
    auto it = backend_.windows_.find(label_);
    if (it == backend_.windows_.end() || it->second.window.get() != this)
      return fail(kWindowNotFound);
    it->second.exit_observers.push_back(std::move(observer));
    return ok();
  }
  Result<std::shared_ptr<WindowChrome>> native_chrome() override {
    if (auto error = check("native_chrome")) return fail(*error);
    std::lock_guard lock(backend_.mutex_);
    auto it = backend_.windows_.find(label_);
    if (it == backend_.windows_.end() || it->second.window.get() != this)
      return fail(kWindowNotFound);
    // The caller shares ownership, so the chrome object stays valid after its window is destroyed.
    return std::shared_ptr<WindowChrome>(it->second.chrome);
  }

 private:
  // Runs the change on this window's record, unless the window is gone or the operation is set to
  // fail.
  template <class F>
  Status with_record(const std::string &operation, F &&change) const {
    // check() locks the mutex itself and so must run before the lock below. The window may be
    // removed between the two, which is why the lookup is made again.
    if (auto error = check(operation)) return fail(*error);
    std::lock_guard lock(backend_.mutex_);
    auto it = backend_.windows_.find(label_);
    if (it == backend_.windows_.end() || it->second.window.get() != this)
      return fail(kWindowNotFound);
    // Runs with the mutex held, so a change must stay short and must not call backend methods that
    // lock.
    change(it->second.record);
    return ok();
  }

  // A missing window is reported ahead of a scripted fault. Comparing the pointer tells this
  // window from a later one with the same label: when "main" is destroyed and created again, the
  // old object gets "window not found" and cannot touch the new record.
  std::optional<std::string> check(const std::string &operation) const {
    std::lock_guard lock(backend_.mutex_);
    auto it = backend_.windows_.find(label_);
    if (it == backend_.windows_.end() || it->second.window.get() != this) return kWindowNotFound;
    if (auto f = backend_.faults_.find({label_, operation}); f != backend_.faults_.end())
      return f->second;
    return std::nullopt;
  }

  HeadlessBackend &backend_;
  std::string label_;
};

// Answers dialogs without showing them. Each call records what was asked and takes one scripted
// object, which must hold "cancel", a result that suits the kind of dialog, or an "error" text.
class HeadlessBackend::ScriptedDialogs : public Dialogs {
 public:
  explicit ScriptedDialogs(HeadlessBackend &backend) : backend_(backend) {}

  Result<std::optional<std::vector<std::filesystem::path>>> open(
      const FileDialogOptions &options) override {
    auto answer = OSTREL_TRY(next(file_dialog_json("open", options)));
    // The key alone decides, so {"cancel": false} cancels as well. A cancelled dialog gives an
    // empty optional, while {"paths": []} gives a list with no entries.
    if (answer.contains("cancel")) return std::optional<std::vector<std::filesystem::path>>();
    if (!answer.contains("paths") || !answer["paths"].is_array())
      return fail("the scripted answer does not fit an open dialog");
    std::vector<std::filesystem::path> paths;
    for (const auto &p : answer["paths"]) {
      if (!p.is_string()) return fail("the scripted answer does not fit an open dialog");
      paths.emplace_back(p.get<std::string>());
    }
    return std::optional(std::move(paths));
  }

  Result<std::optional<std::filesystem::path>> save(const FileDialogOptions &options) override {
    auto answer = OSTREL_TRY(next(file_dialog_json("save", options)));
    if (answer.contains("cancel")) return std::optional<std::filesystem::path>();
    // Exactly one path fits, so {"paths": []} and {"paths": ["a", "b"]} both fail.
    if (!answer.contains("paths") || !answer["paths"].is_array() || answer["paths"].size() != 1 ||
        !answer["paths"][0].is_string())
      return fail("the scripted answer does not fit a save dialog");
    return std::optional(std::filesystem::path(answer["paths"][0].get<std::string>()));
  }

  Result<bool> message(const MessageDialogOptions &o) override {
    // Both tables are indexed by the enumerators' numeric values, so their order must follow the
    // declarations of the enums.
    static const char *kinds[] = {"info", "warning", "error"};
    static const char *buttons[] = {"ok", "ok-cancel", "yes-no"};
    Json request{{"kind", "message"},
                 {"title", o.title},
                 {"message", o.message},
                 {"level", kinds[static_cast<int>(o.kind)]},
                 {"buttons", buttons[static_cast<int>(o.buttons)]},
                 {"parent", o.parent_label}};
    auto answer = OSTREL_TRY(next(std::move(request)));
    // The result has no third state, so a cancelled message reads as a refusal.
    if (answer.contains("cancel")) return false;
    if (!answer.contains("confirm") || !answer["confirm"].is_boolean())
      return fail("the scripted answer does not fit a message dialog");
    return answer["confirm"].get<bool>();
  }

 private:
  // The request is recorded even when no answer is left, so the history also shows a dialog that
  // went unanswered. Recording and taking share one lock, which pairs answers with requests in the
  // order of the history when several threads ask at once.
  Result<Json> next(Json request) {
    std::optional<Json> answer;
    {
      std::lock_guard lock(backend_.mutex_);
      backend_.dialog_requests_.add(std::move(request));
      answer = backend_.next_answer(backend_.dialog_answers_);
    }
    if (!answer) return fail("no scripted answer for the dialog");
    // Tested ahead of the callers' own keys, so {"error": "x", "cancel": true} fails with "x".
    if (auto error = scripted_error(*answer)) return fail(*error);
    if (!answer->is_object()) return fail("a scripted dialog answer must be an object");
    return std::move(*answer);
  }

  HeadlessBackend &backend_;
};

class HeadlessBackend::ScriptedLauncher : public Launcher {
 public:
  explicit ScriptedLauncher(HeadlessBackend &backend) : backend_(backend) {}

  // Any answer that is not an error means success, so {} and true both do, but an empty queue
  // fails the launch. The request is recorded in each case.
  Status launch(const LaunchRequest &request) override {
    std::optional<Json> answer;
    {
      std::lock_guard lock(backend_.mutex_);
      backend_.launch_requests_.add(Json{{"kind", launch_kind(request.kind)},
                                               {"target", request.target},
                                               {"program", request.program}});
      answer = backend_.next_answer(backend_.launch_answers_);
    }
    if (!answer) return fail("no scripted answer for the launch");
    if (auto error = scripted_error(*answer)) return fail(*error);
    return ok();
  }

 private:
  HeadlessBackend &backend_;
};

// The names that set_fault accepts for a window. Each must equal the text its method hands to
// with_record or check; a method whose name is left out here cannot be made to fail.
const std::set<std::string> &HeadlessBackend::window_operations() {
  static const std::set<std::string> names{"title",
                                           "hide",
                                           "show",
                                           "unminimize",
                                           "set_focus",
                                           "is_visible",
                                           "is_fullscreen",
                                           "set_fullscreen",
                                           "state",
                                           "change",
                                           "monitors",
                                           "cursor_position",
                                           "close",
                                           "destroy",
                                           "observe_fullscreen_exit",
                                           "native_chrome"};
  return names;
}

// The helpers just store the reference, as the backend is still being constructed at this point.
HeadlessBackend::HeadlessBackend()
    : dialogs_(std::make_unique<ScriptedDialogs>(*this)),
      launcher_(std::make_unique<ScriptedLauncher>(*this)) {}

HeadlessBackend::~HeadlessBackend() = default;

int HeadlessBackend::run(App &app) {
  // Set before the loop starts, so that events raised during start-up already reach the
  // application.
  app_ = &app;
  bool started = true;
  int code = queue_.run([&] {
    if (auto status = app.start(); !status) {
      std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
      started = false;
      queue_.stop(1);
    }
  });
  // A failed start gives 1 whatever the queue returns.
  return started ? code : 1;
}

bool HeadlessBackend::on_main_thread() const { return queue_.on_main_thread(); }

Status HeadlessBackend::post(std::function<void()> task) {
  // The empty label stands for the backend itself. run_on_main skips this check, so a fault on
  // post leaves closing and destroying windows from other threads working.
  if (auto error = fault("", "post")) return fail(*error);
  if (!queue_.push(std::move(task))) return fail("the event loop has stopped");
  return ok();
}

bool HeadlessBackend::run_on_main(std::function<void()> task) {
  return queue_.push(std::move(task));
}

void HeadlessBackend::stop(int code) { queue_.stop(code); }

// No new process is started here; the request shows just in the exit code.
void HeadlessBackend::restart() { queue_.stop(kRestartExitCode); }

Result<std::shared_ptr<Window>> HeadlessBackend::create_window(const WindowConfig &config) {
  if (config.label.empty()) return fail("a window needs a label");
  // Held from the label check to the insertion, so two threads cannot both create a window with
  // the same label.
  std::lock_guard lock(mutex_);
  if (windows_.contains(config.label))
    return fail("a window with the label `" + config.label + "` already exists");
  auto window = std::make_shared<HeadlessWindow>(*this, config.label);
  WindowSlot slot;
  slot.record.label = config.label;
  slot.record.url = config.url;
  slot.record.title = config.title;
  slot.record.visible = config.visible;
  slot.record.prevent_overflow = config.prevent_overflow;
  // As a desktop places it: fitted to the monitor when asked, centred when asked.
  const WindowPlacement placement = place_window(config, usable_area(monitor_));
  auto &state = slot.record.state;
  state.width = state.outer_width = placement.width;
  state.height = state.outer_height = placement.height;
  // Without a computed position, x and y keep the record's defaults.
  if (placement.position) std::tie(state.x, state.y) = *placement.position;
  slot.window = window;
  slot.chrome = std::make_shared<HeadlessChrome>(placement.width, placement.height);
  // A window that takes the focus takes it from the others.
  slot.record.focused = config.focused && config.visible;
  // The new slot is not in the map yet, so this loop leaves its focus alone.
  if (slot.record.focused)
    for (auto &[label, other] : windows_) other.record.focused = false;
  windows_.emplace(config.label, std::move(slot));
  return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> HeadlessBackend::window(const std::string &label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.window;
}

std::vector<std::string> HeadlessBackend::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto &[label, slot] : windows_) labels.push_back(label);
  return labels;
}

// A null target is stored as nullopt, and a given one is copied without checking that such a
// window exists.
void HeadlessBackend::emitted(const std::string &event, const Json &payload,
                              const std::string *target) {
  std::lock_guard lock(mutex_);
  events_.push_back(
      EmittedEvent{event, target ? std::optional<std::string>(*target) : std::nullopt, payload});
}

// A message for a missing window is refused and not stored, so the history holds just those whose
// window existed when they were sent.
Status HeadlessBackend::send_to_page(const PageMessage &message) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(message.webview))
    return fail("the web view `" + message.webview + "` is gone");
  page_messages_.push_back(message);
  return ok();
}

Dialogs &HeadlessBackend::dialogs() { return *dialogs_; }
Launcher &HeadlessBackend::launcher() { return *launcher_; }

Status HeadlessBackend::set_fault(const std::string &label, const std::string &operation,
                                  std::optional<std::string> error) {
  // An empty label goes with "post" alone, and any other label with the window operations. The
  // window need not exist, so a fault can be set before it is created and outlasts it. A nullopt
  // error removes the fault.
  if (label.empty() ? operation != "post" : !window_operations().contains(operation))
    return fail("unknown operation `" + operation + "`");
  std::lock_guard lock(mutex_);
  if (error)
    faults_[{label, operation}] = std::move(*error);
  else
    faults_.erase({label, operation});
  return ok();
}

std::optional<std::string> HeadlessBackend::fault(const std::string &label,
                                                  const std::string &operation) const {
  std::lock_guard lock(mutex_);
  auto it = faults_.find({label, operation});
  if (it == faults_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<HeadlessChrome> HeadlessBackend::chrome(const std::string &label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.chrome;
}

std::optional<WindowRecord> HeadlessBackend::record(const std::string &label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.record;
}

// The change runs with the mutex held and must not call back into the backend's locking methods.
Status HeadlessBackend::update_record(const std::string &label,
                                      const std::function<void(WindowRecord &)> &change) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(kWindowNotFound);
  change(it->second.record);
  return ok();
}

// Returns true when the application kept the window open and false when it was destroyed. The
// event is delivered without the lock, so the handler can use the window. Before run() has set
// app_ there is no one to refuse, and the window closes.
Result<bool> HeadlessBackend::request_close(const std::string &label) {
  auto w = window(label);
  if (!w) return fail(kWindowNotFound);
  bool close = app_ ? app_->deliver_window_event(*w, WindowEvent::close_requested()) : true;
  if (close) OSTREL_TRY(destroy_window(label));
  return !close;
}

// The slot is emptied and erased under the lock, so the label is free at once and the window's
// later calls fail. When two threads destroy the same window, the second finds no slot and fails,
// so the notifications go out once.
Status HeadlessBackend::destroy_window(const std::string &label) {
  std::shared_ptr<HeadlessWindow> window;
  std::shared_ptr<HeadlessChrome> chrome;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(kWindowNotFound);
    window = std::move(it->second.window);
    chrome = std::move(it->second.chrome);
    windows_.erase(it);
  }
  // As on a desktop, the chrome's will-close notification comes before the window is gone.
  auto deliver = [this, window, chrome] {
    chrome->post_will_close();
    if (app_) app_->deliver_window_event(*window, WindowEvent::destroyed());
  };
  // On the main thread the application has seen the event by the time this returns; from another
  // thread it is queued and may arrive later.
  if (on_main_thread())
    deliver();
  else
    run_on_main(deliver);
  return ok();
}

Status HeadlessBackend::notify_fullscreen(const std::string &label, bool fullscreen) {
  std::shared_ptr<HeadlessWindow> window;
  std::shared_ptr<HeadlessChrome> chrome;
  std::vector<std::function<void()>> observers;
  {
    // Everything needed is copied out under the lock, so the chrome, the application and the
    // observers are then notified without it, in that order.
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(kWindowNotFound);
    it->second.record.fullscreen = fullscreen;
    window = it->second.window;
    chrome = it->second.chrome;
    // Observers are copied and stay registered, so each later exit calls them again; entering
    // fullscreen calls none.
    if (!fullscreen) observers = it->second.exit_observers;
  }
  chrome->set_full_screen(fullscreen);
  if (app_) app_->deliver_window_event(*window, WindowEvent::fullscreen_changed(fullscreen));
  for (auto &observer : observers) {
    // One failing observer must not keep the rest, or the chrome update below, from running.
    try {
      observer();
    } catch (const std::exception &e) {
      log::error("shell::headless", "fullscreen-exit observer failed: {}", e.what());
    }
  }
  if (!fullscreen) chrome->post_update();
  return ok();
}

std::vector<EmittedEvent> HeadlessBackend::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// Messages come back in the order they were sent. With a null page the id alone selects, whichever
// page a message was meant for.
std::vector<Json> HeadlessBackend::channel_messages(ChannelId id, const std::string *page) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const auto &m : page_messages_)
    if (m.kind == PageMessage::Kind::Channel && m.callback == id && (!page || m.page == *page))
      out.push_back(m.message);
  return out;
}

std::vector<PageMessage> HeadlessBackend::deliveries() const {
  std::lock_guard lock(mutex_);
  std::vector<PageMessage> out;
  for (const auto &m : page_messages_)
    if (m.kind == PageMessage::Kind::Event) out.push_back(m);
  return out;
}

// Affects the placement of windows created afterwards; existing ones keep the size and position
// they have.
void HeadlessBackend::set_monitor(Monitor monitor) {
  std::lock_guard lock(mutex_);
  monitor_ = std::move(monitor);
}

void HeadlessBackend::set_pointer(PointerPosition position) {
  std::lock_guard lock(mutex_);
  pointer_ = position;
}

// Added behind the answers still waiting, so several calls make up one script.
void HeadlessBackend::queue_dialog_answers(std::vector<Json> answers) {
  std::lock_guard lock(mutex_);
  for (auto &a : answers) dialog_answers_.push_back(std::move(a));
}

// A copy, so it can be read without the lock while further dialogs are recorded.
RequestHistory HeadlessBackend::dialog_history() const {
  std::lock_guard lock(mutex_);
  return dialog_requests_;
}

void HeadlessBackend::queue_launch_answers(std::vector<Json> answers) {
  std::lock_guard lock(mutex_);
  for (auto &a : answers) launch_answers_.push_back(std::move(a));
}

RequestHistory HeadlessBackend::launch_history() const {
  std::lock_guard lock(mutex_);
  return launch_requests_;
}

// Does not lock: the dialogs and the launcher call it with the mutex already held. Answers leave
// in the order they were queued, each used once, and an empty queue gives nullopt for the caller
// to turn into its own error.
std::optional<Json> HeadlessBackend::next_answer(std::deque<Json> &queue) {
  if (queue.empty()) return std::nullopt;
  Json answer = std::move(queue.front());
  queue.pop_front();
  return answer;
}

}  // namespace ostrel::shell::headless
