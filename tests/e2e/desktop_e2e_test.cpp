// End-to-end: the desktop program in a real web view on a private X display.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/process.hpp"
#include "shell/types.hpp"
#include "support/json/json.hpp"
#include "testlib/https_fixture.hpp"
#include "testlib/testlib.hpp"
#include "testlib/x_session.hpp"
#include "e2e/desktop_session.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using testlib::run_tool;

using e2e::kXdotool;

// The shared session fixture, plus the window manager's close message.
class DesktopE2E : public e2e::DesktopSession {
 protected:
  void SetUp() override {
    e2e::DesktopSession::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!std::filesystem::exists("/usr/bin/xprop")) GTEST_SKIP() << "/usr/bin/xprop is not installed";
  }

  // A WM_DELETE_WINDOW message, as a window manager sends when the user closes.
  void close_window(const std::string &window) {
    auto sent = run_tool(
        "/usr/bin/python3",
        {(testlib::source_dir() / "tests" / "e2e" / "close_window.py").string(), window}, env_);
    EXPECT_EQ(sent.code, 0) << "could not ask window " << window << " to close";
  }
};

// The product: its configured window and titlebar layout, a console command,
// close that hides "main", a second launch that reopens it, and Ctrl+Q.
TEST_F(DesktopE2E, ProductWindowSingleInstanceAndExit) {
  const auto program = testlib::build_dir() / "src" / "ostrel-desktop";
  auto &app = launch(program);
  const std::string window = find_window("Ostrel");
  ASSERT_FALSE(window.empty()) << "no window titled Ostrel appeared";

  auto g = geometry(window);
  EXPECT_EQ(g["Width"], 1440);
  EXPECT_EQ(g["Height"], 900);
  EXPECT_EQ(g["Absolute upper-left X"], (1920 - 1440) / 2) << "not centred";
  EXPECT_EQ(g["Absolute upper-left Y"], (1080 - 900) / 2) << "not centred";
  auto hints = run_tool("/usr/bin/xprop", {"-id", window, "WM_NORMAL_HINTS"}, env_);
  EXPECT_NE(hints.out.find("minimum size: 900 by 640"), std::string::npos) << hints.out;

  // The console page has painted once the picture holds more than a plain fill
  // (its text makes the PNG large); a loaded machine may take a while.
  std::filesystem::path shot;
  const auto painted_by = std::chrono::steady_clock::now() + 40s;
  do {
    std::this_thread::sleep_for(500ms);
    shot = screenshot("desktop-main.png");
  } while (std::filesystem::file_size(shot) <= 20000u &&
           std::chrono::steady_clock::now() < painted_by);
  EXPECT_GT(std::filesystem::file_size(shot), 20000u) << "the console page did not paint";
  // The application's setup ran: its log facility writes the product's log
  // file, and the titlebar layout found the window's chrome.
  const auto log_file = dir_ / "home" / "data" / "example.ostrel.desktop" / "logs" / "Ostrel.log";
  ASSERT_TRUE(std::filesystem::exists(log_file));
  const std::string log = testlib::read_file(log_file);
  EXPECT_NE(log.find("[INFO][app_lib::window_controls::native_layout] Registered native titlebar "
                     "layout observer"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("failed to align native titlebar controls"), std::string::npos) << log;

  // As a person would: filter the console's list, pick the command, invoke it.
  run_tool(kXdotool,
           {"mousemove", std::to_string(g["Absolute upper-left X"] + 150),
            std::to_string(g["Absolute upper-left Y"] + 80), "click", "1"},
           env_);
  run_tool(kXdotool, {"type", "--delay", "10", "veltan_server_service_endpoints"}, env_);
  for (const char *key : {"Tab", "Return", "Tab", "Tab", "Return"})
    run_tool(kXdotool, {"key", key}, env_);
  std::this_thread::sleep_for(1s);
  screenshot("desktop-main-invoked.png");

  // Closing "main" only hides it.
  close_window(window);
  const auto hidden_by = std::chrono::steady_clock::now() + 30s;
  auto visible = [&] {
    auto found = run_tool(kXdotool, {"search", "--onlyvisible", "--name", "^Ostrel$"}, env_);
    return std::count(found.out.begin(), found.out.end(), '\n');
  };
  while (visible() != 0 && std::chrono::steady_clock::now() < hidden_by)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(visible(), 0) << "closing main did not hide it";
  EXPECT_FALSE(app.try_wait().value_or(std::nullopt)) << "closing main ended the application";

  // A second launch hands over to the running instance, which shows "main" again.
  auto &second = launch(program);
  EXPECT_EQ(wait_exit(second, 30s), 0);
  EXPECT_FALSE(app.try_wait().value_or(std::nullopt)) << "the first instance ended";
  EXPECT_EQ(find_window("Ostrel", 30s), window) << "reopen did not show main";
  EXPECT_EQ(visible(), 1);

  // Ctrl+Q asks to exit; nothing prevents it, so the application ends with 0.
  run_tool(kXdotool, {"windowfocus", "--sync", window}, env_);
  run_tool(kXdotool, {"key", "ctrl+q"}, env_);
  EXPECT_EQ(wait_exit(app, 30s), 0);
}

using e2e::read_reports;

// Waits until the report file holds a line with the key.
bool wait_report(const std::filesystem::path &file, const std::string &key,
                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_reports(file).contains(key)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

constexpr const char *kRemotePage = R"html(<!DOCTYPE html>
<html><head><title>remote</title></head><body>
<script>
  const send = (key, value) => fetch("/report", { method: "POST", body: JSON.stringify({ key, value }) });
  const ipc = window.__OSTREL_IPC__;
  if (!ipc) {
    send("remote-bridge", "missing");
  } else {
    ipc.invoke("e2e_echo", { value: "remote" }).then((v) => send("remote-command", { ok: v }),
                                                      (e) => send("remote-command", { error: e }));
    ipc.listen("e2e-page-loaded", (payload) => send("remote-event", payload));
    ipc.invoke("plugin:e2e|ping", {}).then((v) => send("remote-plugin", { ok: v }),
                                           (e) => send("remote-plugin", { error: e }));
  }
  window.addEventListener("message", (m) => send("sandboxed", m.data));
</script>
<iframe sandbox="allow-scripts" srcdoc="<script>
  fetch('ipc://localhost/e2e_echo', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })
    .then((r) => r.json())
    .then((v) => parent.postMessage({ bridge: typeof window.__OSTREL_IPC__, answer: v }, '*'),
          (e) => parent.postMessage({ bridge: typeof window.__OSTREL_IPC__, failed: String(e) }, '*'));
</script>"></iframe>
</body></html>
)html";

// The test program's own page: its hashed inline script drives the bridge and
// an unhashed one is blocked; a remote page and a sandboxed frame are refused.
TEST_F(DesktopE2E, PageScriptsBridgeAndOrigins) {
  std::mutex mutex;
  std::map<std::string, Json> remote;
  testlib::TestServer server;
  server.server().Get("/remote.html", [](const httplib::Request &, httplib::Response &res) {
    res.set_content(kRemotePage, "text/html");
  });
  server.server().Post("/report", [&](const httplib::Request &req, httplib::Response &res) {
    auto value = support::json::parse(req.body);
    if (value && value->contains("key") && (*value)["key"].is_string()) {
      std::lock_guard lock(mutex);
      remote[(*value)["key"].get<std::string>()] = (*value)["value"];
    }
    res.status = 204;
  });
  server.start();

  const auto report = dir_ / "report.jsonl";
  auto &app = launch(testlib::build_dir() / "tests" / "fake-desktop",
                     {"--report", report.string(), "--remote-url", server.url("/remote.html")});

  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::map<std::string, Json> local;
  auto complete = [&] {
    std::lock_guard lock(mutex);
    return local.contains("done") && local.contains("violation") && local.contains("preview") &&
           local.contains("loaded:remote") && remote.size() >= 3;
  };
  while (std::chrono::steady_clock::now() < deadline && !complete()) {
    std::this_thread::sleep_for(200ms);
    local = read_reports(report);
  }
  std::this_thread::sleep_for(1s);  // room for a late report: the blocked script, an event
  local = read_reports(report);
  screenshot("desktop-e2e-page.png");

  ASSERT_TRUE(local.contains("done")) << "the page's hashed script did not finish; "
                                      << (local.contains("failure") ? local["failure"].dump() : "");
  EXPECT_EQ(local["echo"]["value"], (Json{{"echo", "ping"}, {"label", "main"}}));
  EXPECT_EQ(local["echo"]["label"], "main");
  EXPECT_EQ(local["async"]["value"], (Json{{"doubled", 14}}));
  EXPECT_EQ(local["bytes"]["value"], Json::parse("[3,2,1]"));
  EXPECT_EQ(local["event"]["value"], (Json{{"from", "host"}, {"n", 1}}));
  EXPECT_EQ(local["channel"]["value"], Json::parse(R"([{"n":1},{"n":2},{"n":3}])"));
  EXPECT_EQ(local["missing"]["value"], "Command e2e_missing not found");

  EXPECT_FALSE(local.contains("unhashed")) << "an inline script without a hash ran";
  ASSERT_TRUE(local.contains("violation"));
  EXPECT_EQ(local["violation"]["value"]["directive"], "script-src-elem");

  // Events reach the application's pages only.
  EXPECT_EQ(local["heard-load:main"]["value"], (Json{{"label", "main"}}));

  ASSERT_TRUE(local.contains("preview")) << "the registered scheme was not served";
  EXPECT_EQ(local["preview"]["value"], "veltan-preview://localhost/frame");
  EXPECT_EQ(local["preview"]["label"], "main");

  // Closing as a window manager does: "remote" goes; the first close of "main"
  // is prevented by the program's hook, the second ends the application.
  const std::string remote_window = find_window("Remote", 5s);
  const std::string main_window = find_window("Ostrel", 5s);
  ASSERT_FALSE(remote_window.empty());
  ASSERT_FALSE(main_window.empty());
  close_window(remote_window);
  EXPECT_TRUE(wait_report(report, "destroyed:remote", 10s));
  EXPECT_EQ(read_reports(report)["close-requested:remote"]["value"], false);
  close_window(main_window);
  EXPECT_TRUE(wait_report(report, "close-requested:main", 10s));
  EXPECT_EQ(read_reports(report)["close-requested:main"]["value"], true) << "not prevented";
  EXPECT_FALSE(app.try_wait().value_or(std::nullopt)) << "a prevented close ended the program";
  EXPECT_FALSE(find_window("Ostrel", 1s).empty()) << "a prevented close hid the window";
  close_window(main_window);
  EXPECT_EQ(wait_exit(app, 30s), 0) << "the last window closed, the application should exit";
  EXPECT_TRUE(read_reports(report).contains("destroyed:main"));

  std::lock_guard lock(mutex);
  EXPECT_EQ(remote["remote-command"], (Json{{"error", "Command e2e_echo not allowed by ACL"}}));
  EXPECT_EQ(remote["remote-plugin"],
            (Json{{"error", "Command plugin:e2e|ping not allowed by ACL"}}));
  EXPECT_FALSE(remote.contains("remote-event")) << "an application event reached a remote page";
  EXPECT_EQ(remote["sandboxed"],
            (Json{{"bridge", "undefined"}, {"answer", "Command e2e_echo not allowed by ACL"}}));
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Native panels called from a worker thread: the save panel confirms the
// overwrite of an existing file, a message answers Cancel, open returns the
// typed path.
TEST_F(DesktopE2E, NativeDialogsRunOnTheMainThread) {
  const auto folder = dir_ / "files";
  std::filesystem::create_directories(folder);
  testlib::write_file(folder / "out.txt", "old");
  testlib::write_file(folder / "pick.txt", "pick");
  const auto report = dir_ / "report.jsonl";
  auto &app = launch(testlib::build_dir() / "tests" / "fake-desktop",
                     {"--report", report.string(), "--dialogs", folder.string()});
  auto report_value = [&](const std::string &key, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto reports = read_reports(report);
      if (reports.contains(key)) return std::optional<Json>(reports[key]["value"]);
      std::this_thread::sleep_for(100ms);
    }
    return std::optional<Json>();
  };
  auto press = [&](const std::string &window, std::vector<std::string> keys) {
    run_tool(kXdotool, {"windowfocus", "--sync", window}, env_);
    std::this_thread::sleep_for(300ms);
    for (auto &k : keys) run_tool(kXdotool, {"key", k}, env_);
  };

  // Every top-level window of the program carries its class.
  auto visible_windows = [&] {
    auto found = run_tool(kXdotool, {"search", "--onlyvisible", "--class", "fake-desktop"}, env_);
    return std::count(found.out.begin(), found.out.end(), '\n');
  };
  const std::string save = find_window("Save e2e");
  ASSERT_FALSE(save.empty()) << "no save panel";
  const auto before = visible_windows();
  press(save, {"Return"});
  const auto asked_by = std::chrono::steady_clock::now() + 30s;
  while (visible_windows() <= before && std::chrono::steady_clock::now() < asked_by)
    std::this_thread::sleep_for(100ms);
  ASSERT_GT(visible_windows(), before) << "no overwrite confirmation appeared";
  EXPECT_FALSE(report_value("save", 500ms)) << "saved over an existing file without asking";
  screenshot("desktop-dialog-overwrite.png");
  run_tool(kXdotool, {"key", "Return"}, env_);  // Replace
  auto saved = report_value("save", 30s);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (folder / "out.txt").string());

  const std::string message = find_window("Message e2e");
  ASSERT_FALSE(message.empty()) << "no message dialog";
  press(message, {"Escape"});
  EXPECT_EQ(report_value("message", 30s), Json(false));

  const std::string open = find_window("Open e2e");
  ASSERT_FALSE(open.empty()) << "no open panel";
  run_tool(kXdotool, {"windowfocus", "--sync", open}, env_);
  std::this_thread::sleep_for(300ms);
  run_tool(kXdotool, {"type", "--delay", "20", (folder / "pick.txt").string()}, env_);
  std::this_thread::sleep_for(300ms);
  run_tool(kXdotool, {"key", "Return"}, env_);
  EXPECT_EQ(report_value("open", 30s), Json::array({(folder / "pick.txt").string()}));

  ASSERT_TRUE(app.signal(SIGTERM));
  EXPECT_EQ(wait_exit(app, 30s), 0);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Restart ends the loop and starts the program again in the same process; the
// new run is the single instance again and its page works.
TEST_F(DesktopE2E, RestartStartsTheProgramAgain) {
  const auto report = dir_ / "report.jsonl";
  auto &app = launch(testlib::build_dir() / "tests" / "fake-desktop",
                     {"--report", report.string(), "--restart-once", (dir_ / "marker").string()});
  auto done_after_restart = [&] {
    std::ifstream in(report);
    bool restarted = false;
    for (std::string line; std::getline(in, line);) {
      auto value = support::json::parse(line);
      if (!value) continue;
      if ((*value)["key"] == "restarting") restarted = true;
      if (restarted && (*value)["key"] == "done") return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && !done_after_restart())
    std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(done_after_restart()) << "the restarted program's page did not run";
  EXPECT_EQ(read_reports(report)["restarting"]["value"], app.pid()) << "not the same process";
  EXPECT_FALSE(app.try_wait().value_or(std::nullopt)) << "the restarted program ended";
  EXPECT_FALSE(find_window("Ostrel", 10s).empty());
  ASSERT_TRUE(app.signal(SIGTERM));
  EXPECT_EQ(wait_exit(app, 30s), 0);
}

}  // namespace
}  // namespace ostrel
