// fake-desktop-window: the desktop backend's window facilities under test. At
// start-up it aligns the titlebar controls of "main" as the product does,
// reports the chrome's frames, the window's state and the monitors, then
// changes the window; every update and the will-close notification of the
// chrome, and the window events, are reported as JSON lines (with a sequence
// number) to the file named by --report.

#include <cstdio>
#include <mutex>
#include <string>

#include "app/window_controls.hpp"
#include "shell/gtk/desktop.hpp"
#include "support/json.hpp"

namespace {

using ostrel::shell::App;
using ostrel::shell::Json;
using ostrel::shell::StandardButton;
using ostrel::shell::WindowChrome;

class Reporter {
 public:
  explicit Reporter(std::string path) : path_(std::move(path)) {}
  void write(const std::string &key, Json value) {
    std::lock_guard lock(mutex_);
    Json line{{"key", key}, {"value", std::move(value)}, {"seq", ++seq_}};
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

Json rect(const ostrel::shell::Rect &r) { return Json::array({r.x, r.y, r.width, r.height}); }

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
  if (!s) return Json{{"error", s.error()}};
  return Json{{"x", s->x},
              {"y", s->y},
              {"width", s->width},
              {"height", s->height},
              {"scale", s->scale_factor},
              {"maximized", s->maximized},
              {"theme", s->theme ? Json(*s->theme) : Json()}};
}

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
  Json list = Json::array();
  if (monitors)
    for (const auto &m : *monitors)
      list.push_back(Json{{"x", m.x},
                          {"y", m.y},
                          {"width", m.width},
                          {"height", m.height},
                          {"primary", m.primary}});
  reporter.write("monitors", list);

  // Registered after the layout's observers, so these see its result.
  std::weak_ptr<WindowChrome> weak = *chrome;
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

  ostrel::shell::WindowChange change;
  change.title = "Probe";
  change.size = {1000, 700};
  change.position = {50, 60};
  change.theme = std::optional<std::string>("dark");
  auto changed = main->change(change);
  reporter.write("changed", Json{{"ok", changed.ok()}});
  return ostrel::ok();
}

}  // namespace

int main(int argc, char **argv) {
  std::string report;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--report") report = argv[i + 1];
  if (report.empty()) {
    std::fprintf(stderr, "fake-desktop-window: --report PATH is required\n");
    return 2;
  }
  static Reporter reporter(report);
  return ostrel::shell::gtk::desktop_main(argv, [](ostrel::shell::gtk::DesktopAssembly &a) {
    a.builder.setup([](App &app) {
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
