/*
 * Adds test behaviour to an Assembly: a command handler, a facility, a scheme and event hooks.
 * self_test_invoke compares the command name in turn and either answers at once, moves the request
 * into a runtime task, or parks it in SelfTestFlags until a release command names its gate. The
 * same SelfTestFlags, kept as app state behind one mutex, carries what prevent_close and
 * prevent_exit were told to the hooks that later decide about closing and exiting. The hooks
 * report what they saw by emitting events.
 */
#include "shell/headless/self_test.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace ostrel::shell::headless {
namespace {

// Reached through app.state by both the command handler and the event hooks; take the mutex before
// touching any other field.
struct SelfTestFlags {
  std::mutex mutex;
  std::set<std::string> prevent_close;
  bool prevent_exit = false;
  int counter = 0;
  // held_echo requests by gate, answered when the gate is released.
  std::multimap<std::string, std::shared_ptr<CommandRequest>> held;
};

// Returns a reference into the request's payload, or to a static null when the payload is bytes,
// is not an object or lacks the key. The reference is good only while the request lives and its
// payload stays put, so copy the value out before moving the request.
const Json &arg(const CommandRequest &r, const char *key) {
  static const Json null;
  const Json *payload = std::get_if<Json>(&r.payload);
  if (!payload || !payload->is_object() || !payload->contains(key)) return null;
  return (*payload)[key];
}

// Copies the text out, so the result survives a later move of the request. held_echo and release
// both read their gate this way and therefore treat an absent or non-string gate alike.
std::string string_arg(const CommandRequest &r, const char *key) {
  const Json &value = arg(r, key);
  return value.is_string() ? value.get<std::string>() : "";
}

std::string window_event_name(WindowEventKind kind) {
  switch (kind) {
    case WindowEventKind::CloseRequested:
      return "close-requested";
    case WindowEventKind::Destroyed:
      return "destroyed";
    case WindowEventKind::FullscreenChanged:
      return "fullscreen-changed";
  }
  // Reached when the kind matches none of the cases above.
  return "unknown";
}

// For hooks, which have no request to reject when emitting fails.
void emit_or_ignore(App &app, const std::string &event, Json payload) {
  (void)app.emit(event, payload);
}

// Runs one window operation and answers with its result or the shell's error.
void window_op(App &app, CommandRequest &r) {
  // An explicit label lets one window operate on another; without one the operation applies to the
  // web view that sent the request.
  auto window = app.get_webview_window(
      arg(r, "label").is_string() ? arg(r, "label").get<std::string>() : r.webview_label);
  if (!window) return r.responder.reject("window not found");
  std::string op = arg(r, "op").is_string() ? arg(r, "op").get<std::string>() : "";
  auto status_answer = [&](const Status &s) {
    if (s) return r.responder.resolve(nullptr);
    r.responder.reject(s.error());
  };
  // The test asks whether the Result holds a value, not what the value is: a hidden window
  // resolves with false, and only a failed query rejects.
  auto bool_answer = [&](const Result<bool> &v) {
    if (v) return r.responder.resolve(*v);
    r.responder.reject(v.error());
  };
  if (op == "hide") return status_answer(window->hide());
  if (op == "show") return status_answer(window->show());
  if (op == "unminimize") return status_answer(window->unminimize());
  if (op == "set_focus") return status_answer(window->set_focus());
  if (op == "close") return status_answer(window->close());
  if (op == "destroy") return status_answer(window->destroy());
  // Comparing with true makes an absent or non-boolean value mean false, so the call then leaves
  // fullscreen.
  if (op == "set_fullscreen") return status_answer(window->set_fullscreen(arg(r, "value") == true));
  if (op == "is_visible") return bool_answer(window->is_visible());
  if (op == "is_fullscreen") return bool_answer(window->is_fullscreen());
  if (op == "label") return r.responder.resolve(window->label());
  if (op == "title") {
    auto t = window->title();
    if (t) return r.responder.resolve(*t);
    return r.responder.reject(t.error());
  }
  r.responder.reject("unknown window operation " + op);
}

// True means the command was recognised, even if its answer comes later or not at all; false
// leaves the name unclaimed. Once a branch has moved r, it must answer through the moved request
// and not through r.
bool self_test_invoke(App &app, CommandRequest &r) {
  const std::string name = r.command;  // a copy: the request may move into a task
  if (name == "echo") {
    if (auto *bytes = std::get_if<Bytes>(&r.payload)) {
      r.responder.resolve_bytes(*bytes);
    } else {
      r.responder.resolve(std::get<Json>(r.payload));
    }
    return true;
  }
  // Reports how the shell saw the caller. An absent x-test header gives null rather than an empty
  // string, and remote_url is dereferenced only for an origin that is not local.
  if (name == "whoami") {
    const std::string *header = r.headers.find("x-test");
    r.responder.resolve(
        Json{{"label", r.webview_label},
             {"webview_window", r.is_webview_window},
             {"origin", r.origin.is_local() ? "local" : *r.origin.remote_url},
             {"header", header ? Json(*header) : Json()},
             {"payload", std::holds_alternative<Bytes>(r.payload) ? "bytes" : "json"}});
    return true;
  }
  if (name == "slow_echo") {
    // The task may run after this call has returned, so the request moves to the heap and the
    // task's captured pointer keeps it alive through the sleep.
    auto request = std::make_shared<CommandRequest>(std::move(r));
    app.runtime().spawn([request] {
      const Json &delay = arg(*request, "delay_ms");
      // Only an unsigned number counts as a delay; text or a negative number means no wait.
      Runtime::sleep(std::chrono::milliseconds(delay.is_number_unsigned() ? delay.get<int>() : 0));
      request->responder.resolve(arg(*request, "value"));
    });
    return true;
  }
  if (name == "held_echo") {
    // Read before the request is moved into the map below, which takes the payload with it.
    std::string gate = string_arg(r, "gate");
    auto &flags = app.state<SelfTestFlags>();
    std::lock_guard lock(flags.mutex);
    flags.held.emplace(std::move(gate), std::make_shared<CommandRequest>(std::move(r)));
    return true;
  }
  // Takes the matching requests out under the lock and answers them after it is dropped, so no
  // responder runs while the mutex is held. With two requests held at gate "a", releasing "a"
  // resolves each with its own value, in arrival order, and answers 2; releasing "a" again answers
  // 0.
  if (name == "release") {
    std::vector<std::shared_ptr<CommandRequest>> released;
    {
      auto &flags = app.state<SelfTestFlags>();
      std::lock_guard lock(flags.mutex);
      auto [first, last] = flags.held.equal_range(string_arg(r, "gate"));
      for (auto it = first; it != last; ++it) released.push_back(it->second);
      flags.held.erase(first, last);
    }
    for (auto &request : released) request->responder.resolve(arg(*request, "value"));
    r.responder.resolve(released.size());
    return true;
  }
  if (name == "throws") {
    auto request = std::make_shared<CommandRequest>(std::move(r));
    // The lambda is mutable so that its body can move the captured pointer out; a const capture
    // would be copied and the closure would still hold the request during unwinding.
    app.runtime().spawn([request]() mutable {
      auto owned = std::move(request);  // the task owns the request; unwinding drops it
      throw std::runtime_error("self-test body failed");
    });
    return true;
  }
  // Thrown from the handler call itself, with r neither moved nor answered, whereas "throws" fails
  // inside a task after this function has let go of the request.
  if (name == "throws_sync") throw std::runtime_error("self-test sync body failed");
  if (name == "unanswered") return true;
  if (name == "blocking_fail" || name == "blocking_echo") {
    bool fail_job = name == "blocking_fail";
    auto request = std::make_shared<CommandRequest>(std::move(r));
    // The wait for the blocking job happens in this outer task, so the handler returns at once. An
    // exception in the job shows up as a result that is not ok and is turned into a rejection. The
    // task holds app by reference, so app must outlive it.
    app.runtime().spawn([&app, request, fail_job] {
      Json value = arg(*request, "value");
      auto job = app.runtime().spawn_blocking([value, fail_job] {
        if (fail_job) throw std::runtime_error("disk on fire");
        return value;
      });
      auto result = job.wait();
      if (!result.ok())
        return request->responder.reject("background task failed: " + result.error());
      request->responder.resolve(result.value());
    });
    return true;
  }
  if (name == "channel_send") {
    const Json &value = arg(r, "channel");
    if (!value.is_string()) {
      r.responder.reject("invalid args `channel` for command `channel_send`: expected a string");
      return true;
    }
    auto id = parse_channel(value.get<std::string>());
    if (!id) {
      r.responder.reject(id.error());
      return true;
    }
    Channel channel = app.channel(r, *id);
    // Messages go out in array order and the first failure stops the loop. Those already sent are
    // not taken back, so a rejection can follow a partial delivery.
    for (const auto &message : arg(r, "messages")) {
      if (auto sent = channel.send(message); !sent) {
        r.responder.reject(sent.error());
        return true;
      }
    }
    r.responder.resolve(nullptr);
    return true;
  }
  if (name == "emit") {
    std::string event = arg(r, "event").is_string() ? arg(r, "event").get<std::string>() : "";
    const Json &target = arg(r, "target");
    // A string target addresses that one label; anything else, including no target, emits without
    // one.
    Status sent = target.is_string()
                      ? app.emit_to(target.get<std::string>(), event, arg(r, "payload"))
                      : app.emit(event, arg(r, "payload"));
    if (sent)
      r.responder.resolve(nullptr);
    else
      r.responder.reject(sent.error());
    return true;
  }
  if (name == "window_op") {
    window_op(app, r);
    return true;
  }
  if (name == "main_thread") {
    auto request = std::make_shared<CommandRequest>(std::move(r));
    // Posting from a runtime task makes the hop to the main thread a real one. The posted closure
    // resolves the request if it was queued; otherwise the rejection below is the answer.
    app.runtime().spawn([&app, request] {
      auto posted = app.run_on_main_thread([&app, request] {
        request->responder.resolve(Json{{"on_main", app.on_main_thread()}});
      });
      if (!posted) request->responder.reject(posted.error());
    });
    return true;
  }
  if (name == "counter") {
    auto &flags = app.state<SelfTestFlags>();
    std::lock_guard lock(flags.mutex);
    // Incremented under the lock, so concurrent calls get different numbers, starting at 1.
    r.responder.resolve(++flags.counter);
    return true;
  }
  // prevent_exit is one switch for the whole app, while prevent_close is kept per window label.
  // Repeating either setting changes nothing, as the labels form a set.
  if (name == "prevent_close" || name == "prevent_exit") {
    auto &flags = app.state<SelfTestFlags>();
    std::lock_guard lock(flags.mutex);
    bool prevent = arg(r, "prevent") == true;
    if (name == "prevent_exit") {
      flags.prevent_exit = prevent;
    } else if (prevent) {
      flags.prevent_close.insert(arg(r, "label").get<std::string>());
    } else {
      flags.prevent_close.erase(arg(r, "label").get<std::string>());
    }
    r.responder.resolve(nullptr);
    return true;
  }
  if (name == "dialog_open") {
    FileDialogOptions options;
    options.title = arg(r, "title").is_string() ? arg(r, "title").get<std::string>() : "";
    options.multiple = arg(r, "multiple") == true;
    options.parent_label = r.webview_label;
    // Three outcomes: an error rejects, a dialog that gave no selection resolves with null, and a
    // selection resolves with an array even when it holds a single path.
    auto picked = app.dialogs().open(options);
    if (!picked) {
      r.responder.reject(picked.error());
    } else if (!*picked) {
      r.responder.resolve(nullptr);
    } else {
      Json paths = Json::array();
      for (const auto &p : **picked) paths.push_back(p.string());
      r.responder.resolve(paths);
    }
    return true;
  }
  if (name == "launch") {
    LaunchRequest launch{LaunchKind::Reveal,
                         arg(r, "target").is_string() ? arg(r, "target").get<std::string>() : "",
                         ""};
    auto status = app.launcher().launch(launch);
    if (status)
      r.responder.resolve(nullptr);
    else
      r.responder.reject(status.error());
    return true;
  }
  if (name == "restart") {
    // Answered before restarting, because code after restart() cannot be counted on to run.
    r.responder.resolve(nullptr);
    app.restart();
    return true;
  }
  return false;
}

}  // namespace

void add_self_test_commands(Assembly &assembly) {
  // Copied before on_run_event is replaced at the end, so that the new hook can call the old one
  // first. A handler assigned to the assembly after this function returns would displace both.
  auto previous_run_event = assembly.on_run_event;
  assembly.builder.manage<SelfTestFlags>()
      .invoke_handler(self_test_invoke)
      .facility(
          Facility{"selftest",
                   [](App &, const std::string &command, CommandRequest &r, const Json &scopes) {
                     if (command != "ping") return false;
                     r.responder.resolve(Json{{"pong", true}, {"scopes", scopes}});
                     return true;
                   }})
      .register_scheme("selftest",
                       [](App &, const std::string &label, const SchemeRequest &request) {
                         SchemeResponse response;
                         // Matches the end of the whole URL, so a query after "/missing" avoids
                         // the 404. The 404 has no body but still gets the headers below.
                         if (request.url.ends_with("/missing")) {
                           response.status = 404;
                         } else {
                           const std::string *h = request.headers.find("x-test");
                           std::string body =
                               request.method + " " + request.url + (h ? " " + *h : "");
                           response.body.assign(body.begin(), body.end());
                         }
                         // Deliberately not in alphabetical order: the order must survive.
                         response.headers = {{"Content-Type", "text/plain"},
                                             {"X-Webview", label},
                                             {"Cache-Control", "no-store"}};
                         return response;
                       })
      .on_page_load([](App &app, const PageLoad &load) {
        emit_or_ignore(
            app, "page-load",
            Json{{"label", load.label},
                 {"event", load.event == PageLoadEvent::Started ? "started" : "finished"},
                 {"url", load.url}});
      })
      .on_window_event([](App &app, Window &window, const WindowEvent &event) {
        Json payload{{"label", window.label()}, {"kind", window_event_name(event.kind())}};
        if (event.kind() == WindowEventKind::FullscreenChanged)
          payload["fullscreen"] = event.fullscreen();
        // The lock ends with this block, before the event is emitted. The event goes out whether
        // or not the close was prevented.
        if (event.kind() == WindowEventKind::CloseRequested) {
          auto &flags = app.state<SelfTestFlags>();
          std::lock_guard lock(flags.mutex);
          if (flags.prevent_close.contains(window.label())) event.prevent_close();
        }
        emit_or_ignore(app, "window-event", payload);
      })
      .setup([](App &app) -> Status {
        Json labels = app.webview_windows();
        emit_or_ignore(app, "setup", Json{{"windows", labels}, {"on_main", app.on_main_thread()}});
        // Setup succeeds without a main window, and a failed observer is only reported as a
        // setup-warning event.
        if (auto main = app.get_webview_window("main")) {
          auto observed = main->observe_fullscreen_exit([&app] {
            emit_or_ignore(app, "fullscreen-exit", Json{{"label", "main"}});
          });
          if (!observed) emit_or_ignore(app, "setup-warning", Json{{"error", observed.error()}});
        }
        return ok();
      });
  assembly.on_run_event = [previous_run_event](App &app, const RunEvent &event) {
    if (previous_run_event) previous_run_event(app, event);
    switch (event.kind()) {
      case RunEventKind::Reopen:
        emit_or_ignore(app, "run-event", Json{{"event", "reopen"}});
        break;
      case RunEventKind::Exit:
        emit_or_ignore(app, "run-event", Json{{"event", "exit"}});
        break;
      // A client sees exit-requested even when the flag holds the exit back; kinds without a case
      // here are passed to the previous hook only.
      case RunEventKind::ExitRequested: {
        auto &flags = app.state<SelfTestFlags>();
        std::lock_guard lock(flags.mutex);
        if (flags.prevent_exit) event.prevent_exit();
        emit_or_ignore(app, "run-event", Json{{"event", "exit-requested"}});
        break;
      }
    }
  };
}

}  // namespace ostrel::shell::headless
