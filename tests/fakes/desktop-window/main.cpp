// fake-desktop-window: the desktop backend's window facilities under test. At
// start-up it aligns the titlebar controls of "main" as the product does,
// reports the chrome's frames, the window's state and the monitors, then
// changes the window; every update and the will-close notification of the
// chrome, and the window events, are reported as JSON lines (with a sequence
// number) to the file named by --report.

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/startup_facilities.hpp"
#include "app/windows/window_controls.hpp"
#include "desktop.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "support/json/json.hpp"

namespace {

using ostrel::shell::App;
using ostrel::shell::Json;
using ostrel::shell::StandardButton;
using ostrel::shell::WindowChrome;

// Appends one JSON line per write and closes the file each time, so a line is handed to the system
// before write returns. The mutex covers both the numbering and the append, so lines stand in the
// file in the order of their numbers, starting at 1.
class Reporter {
 public:
  // Only stores the path and takes no lock, so it has to be called before anything can write; main
  // does so before starting the desktop.
  void open(std::string path) { path_ = std::move(path); }
  const std::string &path() const { return path_; }
  void write(const std::string &key, Json value) {
    std::lock_guard lock(mutex_);
    Json line{{"key", key}, {"value", std::move(value)}, {"seq", ++seq_}};
    // Append mode keeps the earlier lines, and "e" keeps the descriptor from being inherited by
    // programs this one executes. If the file can't be opened the line is dropped, but its number
    // is used up, which leaves a gap.
    if (FILE *f = std::fopen(path_.c_str(), "ae")) {
      std::fprintf(f, "%s\n", ostrel::support::json::write_compact(line).c_str());
      std::fclose(f);
    }
  }

 private:
  std::mutex mutex_;
  std::string path_;
  int seq_ = 0;
};

// One shared instance reached by a function, because the WebKit callback in run_in_page is a plain
// function pointer and can't capture a reporter.
Reporter &reporter_of() {
  static Reporter reporter;
  return reporter;
}

Json rect(const ostrel::shell::Rect &r) { return Json::array({r.x, r.y, r.width, r.height}); }

// Finds the titlebar views by climbing from the close button: its superview is the titlebar, and
// the titlebar's superview is the container.
Json views(const WindowChrome &chrome) {
  const auto close = chrome.standard_button(StandardButton::Close);
  const auto titlebar = chrome.superview(close);
  return Json{
      {"window", rect(chrome.frame())},
      {"container", rect(chrome.view_frame(chrome.superview(titlebar)))},
      {"titlebar", rect(chrome.view_frame(titlebar))},
      {"close", rect(chrome.view_frame(close))},
      {"miniaturize", rect(chrome.view_frame(chrome.standard_button(StandardButton::Miniaturize)))},
      {"zoom", rect(chrome.view_frame(chrome.standard_button(StandardButton::Zoom)))}};
}

Json state(ostrel::shell::Window &window) {
  auto s = window.state();
  // On failure the object holds only "error", so a reader must look for that key before the
  // geometry.
  if (!s) return Json{{"error", s.error()}};
  return Json{{"x", s->x},
              {"y", s->y},
              {"width", s->width},
              {"height", s->height},
              {"scale", s->scale_factor},
              {"maximized", s->maximized},
              {"theme", s->theme ? Json(*s->theme) : Json()}};
}

// Reports the layout first and changes the window last, so that the first views show the aligned
// controls at the original size. Only a missing window or chrome ends it early; a failed
// alignment, query or change is reported and the rest still runs.
ostrel::Status probe(App &app, Reporter &reporter) {
  auto main = app.get_webview_window("main");
  if (!main) return ostrel::fail("no main window");
  auto aligned = ostrel::window_controls::align_window_controls(*main, 10, 36);
  auto chrome = main->native_chrome();
  if (!chrome) return ostrel::fail(chrome.error());
  reporter.write("aligned", Json{{"ok", aligned.ok()},
                                 {"error", aligned ? "" : aligned.error()},
                                 {"views", views(**chrome)}});
  reporter.write("state", state(*main));
  auto monitors = main->monitors();
  // Stays an empty array if the monitors can't be read.
  Json list = Json::array();
  if (monitors)
    for (const auto &m : *monitors)
      list.push_back(Json{{"x", m.x},
                          {"y", m.y},
                          {"width", m.width},
                          {"height", m.height},
                          {"primary", m.primary}});
  reporter.write("monitors", list);
  auto cursor = main->cursor_position();
  reporter.write("cursor", cursor ? Json{{"x", cursor->x}, {"y", cursor->y}}
                                  : Json{{"error", cursor.error()}});

  // Registered after the layout's observers, so these see its result.
  std::weak_ptr<WindowChrome> weak = *chrome;
  // The observers hold weak pointers, so registering them doesn't keep the window or its chrome
  // alive. Each one locks its pointer when called and must cope with the object being gone.
  std::weak_ptr<ostrel::shell::Window> window = main;
  (*chrome)->add_update_observer([&reporter, weak, window](WindowChrome *object) {
    auto w = window.lock();
    if (!object || !w) return;
    reporter.write("update", Json{{"views", views(*object)}, {"state", state(*w)}});
  });
  (*chrome)->add_close_observer([&reporter, weak] {
    auto c = weak.lock();
    reporter.write("will-close", Json{{"layout_observer",
                                       c && ostrel::window_controls::has_layout_observer(*c)}});
  });

  // Applied after the observers are in place, so that updates caused by the change are reported
  // too.
  ostrel::shell::WindowChange change;
  change.title = "Probe";
  change.size = {1000, 700};
  change.position = {50, 60};
  change.theme = std::optional<std::string>("dark");
  auto changed = main->change(change);
  reporter.write("changed", Json{{"ok", changed.ok()}});
  return ostrel::ok();
}

// Runs an async function body in the window's page, reports what it resolves
// to, then runs `then`.
void run_in_page(ostrel::shell::Window &window, const char *body, std::string key,
                 std::function<void()> then = {}) {
  auto *gtk = dynamic_cast<ostrel::shell::gtk::GtkWebWindow *>(&window);
  // Without a web view the key still gets a line, but `then` is not run.
  if (!gtk || !gtk->web_view()) return reporter_of().write(key, Json("no web view"));
  struct Pending {
    std::string key;
    std::function<void()> then;
  };
  // The script is a function body, so it may use return and await, and the answer arrives later
  // through the callback. The -1 means the text ends at its null character.
  webkit_web_view_call_async_javascript_function(
      gtk->web_view(), body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject *view, GAsyncResult *result, gpointer data) {
        // Takes over the Pending allocated at the call, so it is freed on every way out of the
        // callback.
        std::unique_ptr<Pending> pending(static_cast<Pending *>(data));
        GError *error = nullptr;
        JSCValue *value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        // No value means the script itself failed, and the chain stops here without running
        // `then`. A command refused inside a script from calling() is caught there and comes back
        // as a value with "error", so that chain goes on.
        if (!value) {
          reporter_of().write(pending->key, Json{{"script_error", error ? error->message : ""}});
          if (error) g_error_free(error);
          return;
        }
        char *text = jsc_value_to_json(value, 0);
        // A value with no JSON form gives a null text, which is reported as JSON null.
        auto parsed = ostrel::support::json::parse(text ? text : "null");
        reporter_of().write(pending->key, parsed ? *parsed : Json("unreadable"));
        g_free(text);
        g_object_unref(value);
        if (pending->then) pending->then();
      },
      new Pending{std::move(key), std::move(then)});
}

// The call's answer or error.
std::string calling(const std::string &command, const std::string &args) {
  // The command goes between quotes unescaped, so it must contain no quote or backslash. The
  // arguments are pasted as JavaScript source, which is why their keys may go unquoted. With
  // "plugin:window|close" and "{}" the awaited call is invoke("plugin:window|close", {}).
  return "try { return { ok: await window.__OSTREL_IPC__.invoke(\"" + command + "\", " + args +
         ") }; } catch (e) { return { error: e }; }";
}

// Runs fn on the main loop once the file exists: the test says when.
void when_file_exists(std::string path, std::function<void()> fn) {
  struct Wait {
    std::string path;
    std::function<void()> fn;
  };
  // Checks every 20 ms without blocking the main loop. Removing the source after fn has run makes
  // it run once, and the destroy function then frees the Wait, so the callback must not delete it.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer data) -> gboolean {
        auto *wait = static_cast<Wait *>(data);
        if (!g_file_test(wait->path.c_str(), G_FILE_TEST_EXISTS)) return G_SOURCE_CONTINUE;
        wait->fn();
        return G_SOURCE_REMOVE;
      },
      new Wait{std::move(path), std::move(fn)}, [](gpointer data) { delete static_cast<Wait *>(data); });
}

}  // namespace


int main(int argc, char **argv) {
  std::string report;
  // Stops one short of the end, so that a flag always has a following argument to read. If
  // --report is repeated, the last one wins.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--report") report = argv[i + 1];
  if (report.empty()) {
    std::fprintf(stderr, "fake-desktop-window: --report PATH is required\n");
    return 2;
  }
  // Static, so the lambdas below can use it without capturing it and it outlives them all.
  static Reporter &reporter = reporter_of();
  reporter.open(report);
  const bool meeting = std::find(argv, argv + argc, std::string("--meeting")) != argv + argc;
  return ostrel::shell::gtk::desktop_main(argv, [meeting](ostrel::shell::gtk::DesktopAssembly &a) {
    // The window and webview facilities, and the process one ("shell") the meeting window is
    // refused.
    ostrel::app_lib::add_core_facilities(a.builder);
    a.builder.facility(ostrel::app_lib::startup_facility("shell"));
    // With --meeting, "main" opens "meeting-1" from its page and that page tries its grants.
    if (meeting)
      a.builder.on_page_load([](App &app, const ostrel::shell::PageLoad &load) {
        // The scripts need a loaded page, so other load events are ignored.
        if (load.event != ostrel::shell::PageLoadEvent::Finished) return;
        auto window = app.get_webview_window(load.label);
        if (!window) return;
        // These strings are static because the callbacks further down use `close` long after this
        // handler has returned.
        static const std::string create =
            calling("plugin:webview|create_webview_window",
                    R"({ options: { label: "meeting-1", title: "Meeting" } })");
        static const std::string execute = calling("plugin:shell|execute", "{}");
        static const std::string close = calling("plugin:window|close", "{}");
        if (load.label == "main") run_in_page(*window, create.c_str(), "create");
        // The close is answered only if the window outlives it. It waits for the
        // test, which must see the window first.
        if (load.label == "meeting-1")
          run_in_page(*window, execute.c_str(), "meeting-execute", [window] {
            // Reached once the execute call has been answered, even by a refusal. With --report
            // /tmp/r the test creates /tmp/r.close-meeting to let the close go ahead. The captured
            // window pointer keeps the object available during the wait.
            when_file_exists(reporter.path() + ".close-meeting",
                             [window] { run_in_page(*window, close.c_str(), "meeting-close"); });
          });
      });
    a.builder.setup([](App &app) {
      // A failed probe becomes a "failure" line while setup still succeeds, so the program keeps
      // running and the test can read the reason.
      if (auto probed = probe(app, reporter); !probed)
        reporter.write("failure", Json(probed.error()));
      return ostrel::ok();
    });
    a.builder.on_window_event(
        [](App &, ostrel::shell::Window &window, const ostrel::shell::WindowEvent &event) {
          if (event.kind() == ostrel::shell::WindowEventKind::Destroyed)
            reporter.write("destroyed:" + window.label(), Json(true));
        });
    return ostrel::ok();
  });
}
