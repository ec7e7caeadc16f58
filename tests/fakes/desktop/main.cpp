// fake-desktop: the desktop backend with the end-to-end test's pages and
// commands, for tests only. Every "e2e_report" call and every preview request
// is appended as one JSON line to the file named by --report.

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/startup_facilities.hpp"
#include "body_gate.hpp"
#include "desktop.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"
#include "test_pages.hpp"

namespace {

using ostrel::shell::App;
using ostrel::shell::CommandRequest;
using ostrel::shell::Json;

struct Options {
  std::string report;
  std::string page = "e2e.html";  // the page of "main"
  std::string remote_url;
  std::string dialogs;         // a folder: run the dialog sequence in it at start-up
  std::string restart_marker;  // absent file: create it and restart once the page has loaded
  std::string pinger;          // a page: a second window "pinger" shows it
};

class Reporter {
 public:
  explicit Reporter(std::string path) : path_(std::move(path)) {}
  void write(const Json &line) {
    std::lock_guard lock(mutex_);
    if (FILE *f = std::fopen(path_.c_str(), "ae")) {
      std::fprintf(f, "%s\n", ostrel::support::json::write_compact(line).c_str());
      std::fclose(f);
    }
  }

 private:
  std::mutex mutex_;
  std::string path_;
};

// An argument as the page sent it (a byte array in its compact form expanded).
Json arg(const CommandRequest &r, const char *key) {
  const Json *payload = std::get_if<Json>(&r.payload);
  if (!payload || !payload->is_object() || !payload->contains(key)) return nullptr;
  return ostrel::support::json::expand_byte_array((*payload)[key]);
}

// The quick calls of the load pages: how many there were, and how many came
// back while a body was held mid-read.
struct Pings {
  std::mutex mutex;
  std::string phase = "start";
  int count = 0;
  int while_held = 0;
  // The main loop's longest pause per phase, from a tick every 5 ms.
  std::map<std::string, double> longest_pause_ms;
  std::chrono::steady_clock::time_point last_tick = std::chrono::steady_clock::now();
};

Pings &pings() {
  static Pings p;
  return p;
}

void start_pause_meter() {
  g_timeout_add(5, +[](gpointer) -> gboolean {
    auto &p = pings();
    std::lock_guard lock(p.mutex);
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - p.last_tick).count();
    p.last_tick = now;
    double &longest = p.longest_pause_ms[p.phase];
    longest = std::max(longest, ms);
    return G_SOURCE_CONTINUE;
  }, nullptr);
}

// What the pages left with the host: the labels whose load finished, and a
// channel of a page that is to be gone when it is used.
struct Kept {
  std::mutex mutex;
  std::vector<std::string> loaded;
  std::optional<ostrel::shell::Channel> channel;
};

Kept &kept() {
  static Kept k;
  return k;
}

bool invoke(App &app, CommandRequest &r, Reporter &reporter) {
  const std::string name = r.command;
  if (name == "e2e_replay_loads") {
    // For a page whose listener came after its load had finished.
    std::vector<std::string> labels;
    {
      std::lock_guard lock(kept().mutex);
      labels = kept().loaded;
    }
    for (const auto &label : labels) (void)app.emit("e2e-page-loaded", Json{{"label", label}});
    r.responder.resolve(nullptr);
    return true;
  }
  if (name == "e2e_listeners") {
    r.responder.resolve(app.listeners().count(r.webview_label));
    return true;
  }
  if (name == "e2e_keep_channel") {
    auto id = ostrel::shell::parse_channel(
        arg(r, "channel").is_string() ? arg(r, "channel").get<std::string>() : std::string());
    if (!id) {
      r.responder.reject(id.error());
      return true;
    }
    std::lock_guard lock(kept().mutex);
    kept().channel.emplace(app.channel(r, *id));
    r.responder.resolve(Json(*id));
    return true;
  }
  if (name == "e2e_fire_old") {
    // After a reload: the kept channel's page is gone; a page the host never
    // heard of is not this page either; the old page's listener is gone. The
    // marker comes last, after everything before it has been handed over.
    Json answer;
    {
      std::lock_guard lock(kept().mutex);
      auto sent = kept().channel ? kept().channel->send(Json{{"late", true}})
                                 : ostrel::Status(ostrel::fail("no kept channel"));
      answer["kept"] = sent ? Json("sent") : Json(sent.error());
    }
    for (ostrel::shell::ChannelId id = 1; id <= 20; ++id)
      (void)app.channel(r.webview_label, "another-page", id).send(Json{{"stray", id}});
    (void)app.emit("e2e-event", Json{{"n", 99}});
    (void)app.emit("e2e-marker", Json{{"last", true}});
    r.responder.resolve(answer);
    return true;
  }
  if (name == "e2e_ping") {
    const bool held = ostrel::fake_desktop::body_gate_holding();
    std::lock_guard lock(pings().mutex);
    ++pings().count;
    if (held) ++pings().while_held;
    r.responder.resolve(Json{{"phase", pings().phase}, {"held", held}});
    return true;
  }
  if (name == "e2e_ping_stats") {
    std::lock_guard lock(pings().mutex);
    r.responder.resolve(Json{{"pings", pings().count}, {"whileHeld", pings().while_held}});
    return true;
  }
  if (name == "e2e_pauses") {
    std::lock_guard lock(pings().mutex);
    Json out = Json::object();
    for (const auto &[phase, ms] : pings().longest_pause_ms) out[phase] = ms;
    r.responder.resolve(out);
    return true;
  }
  if (name == "e2e_phase") {
    std::lock_guard lock(pings().mutex);
    pings().phase = arg(r, "name").is_string() ? arg(r, "name").get<std::string>() : "?";
    r.responder.resolve(nullptr);
    return true;
  }
  if (name == "e2e_hold_bodies" || name == "e2e_release_bodies") {
    if (name == "e2e_hold_bodies")
      ostrel::fake_desktop::arm_body_gate();
    else
      ostrel::fake_desktop::release_body_gate();
    r.responder.resolve(nullptr);
    return true;
  }
  if (name == "e2e_big") {
    // Counted where it lies: the bytes are not copied out.
    const Json *payload = std::get_if<Json>(&r.payload);
    const Json *bytes = payload && payload->contains("bytes") ? &(*payload)["bytes"] : nullptr;
    std::size_t count = 0;
    if (bytes && bytes->is_binary()) count = bytes->get_binary().size();
    if (bytes && bytes->is_array()) count = bytes->size();
    r.responder.resolve(Json{{"bytes", count}, {"compact", bytes && bytes->is_binary()}});
    return true;
  }
  if (name == "e2e_echo") {
    r.responder.resolve(Json{{"echo", arg(r, "value")}, {"label", r.webview_label}});
  } else if (name == "e2e_report") {
    reporter.write(
        Json{{"key", arg(r, "key")}, {"value", arg(r, "value")}, {"label", r.webview_label}});
    r.responder.resolve(nullptr);
  } else if (name == "e2e_async") {
    // Answered from a worker thread: the answer must find its way to the main thread.
    auto request = std::make_shared<CommandRequest>(std::move(r));
    app.runtime().spawn([request] {
      request->responder.resolve(Json{{"doubled", arg(*request, "value").get<int>() * 2}});
    });
  } else if (name == "e2e_bytes") {
    auto *bytes = std::get_if<ostrel::shell::Bytes>(&r.payload);
    const std::string *header = r.headers.find("x-test");
    if (!bytes || !header || *header != "through") {
      r.responder.reject("expected raw bytes and the X-Test header");
    } else {
      ostrel::shell::Bytes reversed(bytes->rbegin(), bytes->rend());
      r.responder.resolve_bytes(reversed);
    }
  } else if (name == "e2e_channel") {
    auto id = ostrel::shell::parse_channel(
        arg(r, "channel").is_string() ? arg(r, "channel").get<std::string>() : std::string());
    if (!id) {
      r.responder.reject(id.error());
      return true;
    }
    auto channel = app.channel(r, *id);
    for (int i = 1; i <= 3; ++i) (void)channel.send(Json{{"n", i}});
    r.responder.resolve(nullptr);
  } else if (name == "e2e_emit") {
    (void)app.emit("e2e-event", Json{{"from", "host"}, {"n", arg(r, "n")}});
    r.responder.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

// Save (in the folder, suggesting "out.txt"), then a message, then open; each
// answer is reported. Runs on a worker thread, so every panel goes through the
// main thread while the caller waits.
void run_dialogs(App &app, Reporter &reporter, const std::string &folder) {
  app.runtime().spawn([&app, &reporter, folder] {
    ostrel::shell::FileDialogOptions save;
    save.title = "Save e2e";
    save.directory = folder;
    save.file_name = "out.txt";
    save.parent_label = "main";
    auto saved = app.dialogs().save(save);
    reporter.write(
        Json{{"key", "save"}, {"value", saved && *saved ? Json((*saved)->string()) : Json()}});
    ostrel::shell::MessageDialogOptions message;
    message.title = "Message e2e";
    message.message = "Continue?";
    message.buttons = ostrel::shell::MessageButtons::OkCancel;
    auto confirmed = app.dialogs().message(message);
    reporter.write(Json{{"key", "message"}, {"value", confirmed ? Json(*confirmed) : Json()}});
    ostrel::shell::FileDialogOptions open;
    open.title = "Open e2e";
    open.directory = folder;
    auto opened = app.dialogs().open(open);
    Json paths = Json::array();
    if (opened && *opened)
      for (const auto &p : **opened) paths.push_back(p.string());
    reporter.write(Json{{"key", "open"}, {"value", opened && *opened ? paths : Json()}});
  });
}

ostrel::Status configure(ostrel::shell::gtk::DesktopAssembly &a, const Options &options) {
  static const ostrel::fake_desktop::PageTable pages(
      {ostrel::fake_desktop::app_page(), ostrel::fake_desktop::events_page(),
       ostrel::fake_desktop::links_page(), ostrel::fake_desktop::links_style(),
       ostrel::fake_desktop::navigation_page(), ostrel::fake_desktop::navigation_style(),
       ostrel::fake_desktop::load_page(), ostrel::fake_desktop::pinger_page()});
  static Reporter reporter(options.report);
  // What the shell says of the windows' pages is reported too, a line each.
  ostrel::log::set_sink([](ostrel::log::Level, std::string_view target, std::string_view message) {
    if (target == "shell::gtk")
      reporter.write(Json{{"key", "log:" + std::string(message)}, {"value", true}});
  });
  a.options.assets = ostrel::embedded_assets::AssetSource(pages.table());
  // The shell's own facilities: events reach the pages through the event facility.
  ostrel::app_lib::add_core_facilities(a.builder);
  // The process facility opens links (its page script and its open command).
  a.builder.facility(ostrel::app_lib::startup_facility("shell"));
  for (auto &w : a.config.windows)
    if (w.label == "main") w.url = options.page;
  if (!options.pinger.empty())
    a.config.windows.push_back(ostrel::shell::WindowConfig{.label = "pinger",
                                                           .url = options.pinger,
                                                           .title = "Pinger",
                                                           .width = 400,
                                                           .height = 300});
  if (!options.remote_url.empty())
    a.config.windows.push_back(ostrel::shell::WindowConfig{.label = "remote",
                                                           .url = options.remote_url,
                                                           .title = "Remote",
                                                           .width = 400,
                                                           .height = 300});
  a.builder.setup([folder = options.dialogs](App &app) {
    start_pause_meter();
    if (!folder.empty()) run_dialogs(app, reporter, folder);
    return ostrel::ok();
  });
  // Window events are reported; the first close request of "main" is prevented.
  a.builder.on_window_event(
      [](App &, ostrel::shell::Window &window, const ostrel::shell::WindowEvent &event) {
        static int main_close_requests = 0;
        std::string kind = "fullscreen-changed";
        if (event.kind() == ostrel::shell::WindowEventKind::CloseRequested) {
          kind = "close-requested";
          if (window.label() == "main" && ++main_close_requests == 1) event.prevent_close();
        } else if (event.kind() == ostrel::shell::WindowEventKind::Destroyed) {
          kind = "destroyed";
        }
        reporter.write(Json{{"key", kind + ":" + window.label()},
                            {"value", event.close_prevented()},
                            {"label", window.label()}});
      });
  // Every finished load is announced to the pages; the restart happens on the first of "main".
  a.builder.on_page_load(
      [marker = options.restart_marker](App &app, const ostrel::shell::PageLoad &load) {
        if (load.event != ostrel::shell::PageLoadEvent::Finished) return;
        {
          std::lock_guard lock(kept().mutex);
          kept().loaded.push_back(load.label);
        }
        (void)app.emit("e2e-page-loaded", Json{{"label", load.label}});
        reporter.write(Json{{"key", "loaded:" + load.label}, {"value", load.url}});
        if (marker.empty() || load.label != "main") return;
        if (std::FILE *f = std::fopen(marker.c_str(), "wxe")) {  // only the first run creates it
          std::fclose(f);
          reporter.write(Json{{"key", "restarting"}, {"value", static_cast<int>(::getpid())}});
          app.restart();
        }
      });
  a.builder.invoke_handler([](App &app, CommandRequest &r) { return invoke(app, r, reporter); })
      .compact_byte_arrays()
      .facility({"e2e",
                 [](App &, const std::string &command, CommandRequest &r, const Json &) {
                   if (command != "ping") return false;
                   r.responder.resolve("pong");
                   return true;
                 }})
      .register_scheme("veltan-preview", [](App &, const std::string &label,
                                            const ostrel::shell::SchemeRequest &request) {
        reporter.write(Json{{"key", "preview"}, {"value", request.url}, {"label", label}});
        ostrel::shell::SchemeResponse response;
        response.headers = {{"Content-Type", "text/html"}};
        std::string body = "<p>preview</p>";
        response.body.assign(body.begin(), body.end());
        return response;
      });
  return ostrel::ok();
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--report")
      options.report = argv[i + 1];
    else if (flag == "--remote-url")
      options.remote_url = argv[i + 1];
    else if (flag == "--restart-once")
      options.restart_marker = argv[i + 1];
    else if (flag == "--dialogs")
      options.dialogs = argv[i + 1];
    else if (flag == "--page")
      options.page = argv[i + 1];
    else if (flag == "--pinger")
      options.pinger = argv[i + 1];
  }
  if (options.report.empty()) {
    std::fprintf(stderr, "fake-desktop: --report PATH is required\n");
    return 2;
  }
  return ostrel::shell::gtk::desktop_main(
      argv, [&](ostrel::shell::gtk::DesktopAssembly &a) { return configure(a, options); });
}
