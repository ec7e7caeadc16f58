/*
 * Each test gets its own temporary directory, X session and environment, and all programs and
 * xdotool calls made through the fixture use that environment unless launch_with is given another.
 * Setup fills these in order, since the environment comes from the started session. Launched
 * programs are kept in a list that teardown goes through, killing those still running. Tests then
 * alternate input with polling: they find a window id, send keys or clicks, and wait on
 * screenshots, files or report lines until a deadline.
 */
#pragma once
// A desktop program on a private X display for end-to-end tests: its HOME and
// XDG folders below a temporary directory, windows found by title, keys and
// clicks through xdotool, screenshots into build/test-artifacts/.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "shell/types.hpp"
#include "support/json/json.hpp"
#include "testlib/testlib.hpp"
#include "testlib/x_session.hpp"

namespace ostrel::e2e {

using namespace std::chrono_literals;

inline constexpr const char *kXdotool = "/usr/bin/xdotool";

class DesktopSession : public ::testing::Test {
 protected:
  // A skip or failed assertion returns from this function only, so a derived SetUp that calls it
  // must check IsSkipped() and HasFatalFailure() before going on.
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "WebKit does not run under AddressSanitizer; end-to-end tests skipped";
#endif
    for (const char *tool : {"/usr/bin/Xvfb", "/usr/bin/dbus-daemon", kXdotool, "/usr/bin/python3",
                             "/usr/bin/xwininfo", "/usr/bin/import", "/usr/bin/convert"})
      if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
    auto session = testlib::XSession::start(dir_.path(), screen());
    ASSERT_TRUE(session) << session.error();
    session_ = std::move(*session);
    env_ = session_->environment(dir_ / "home");
  }

  // Runs before the members are destroyed, so the session still exists while the programs are
  // killed. The signal goes to the whole process group, and the wait then reaps the child.
  void TearDown() override {
    for (auto &child : children_) {
      // An error from try_wait is folded into "no exit status yet", so such a child is killed too.
      if (!child.try_wait().value_or(std::nullopt)) {
        (void)child.signal_group(SIGKILL);
        (void)child.wait();
      }
    }
  }

  // The X screen of the session.
  virtual std::string screen() const { return "1920x1080x24"; }

  platform::Child &launch(const std::filesystem::path &program,
                          std::vector<std::string> args = {}) {
    return launch_with(env_, program, std::move(args));
  }

  platform::Child &launch_with(const platform::Environment &environment,
                               const std::filesystem::path &program,
                               std::vector<std::string> args = {}) {
    platform::SpawnOptions o;
    o.program = program;
    o.args = std::move(args);
    o.environment = environment;
    o.group = platform::ProcessGroup::new_group;  // its web processes go with it
    o.stdout_mode = platform::Stdio::null;
    o.stderr_mode = platform::Stdio::inherit;
    auto child = platform::spawn(o);
    EXPECT_TRUE(child) << child.error();
    children_.push_back(std::move(*child));
    return children_.back();
  }

  testlib::ToolOutput tool(const std::filesystem::path &program, std::vector<std::string> args) {
    return testlib::run_tool(program, std::move(args), env_);
  }

  // The visible top-level window with exactly this title, waited for.
  std::string find_window(const std::string &title, std::chrono::milliseconds timeout = 40s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // The anchors keep "Ostrel" from matching a longer title. The title is used as a pattern, so
      // regex characters in it keep their meaning.
      auto found = tool(kXdotool, {"search", "--onlyvisible", "--name", "^" + title + "$"});
      // xdotool prints one id per line; the first match wins.
      if (found.code == 0 && !found.out.empty()) return found.out.substr(0, found.out.find('\n'));
      std::this_thread::sleep_for(200ms);
    }
    // Empty means the timeout passed; callers check this before using the id.
    return {};
  }

  // Absolute upper-left X/Y, Width and Height of a window.
  std::map<std::string, int> geometry(const std::string &window) {
    auto info = tool("/usr/bin/xwininfo", {"-id", window});
    std::map<std::string, int> out;
    // A line such as "  Width: 1440" gives out["Width"] = 1440. The anchored start keeps out the
    // "Relative upper-left" lines that xwininfo prints as well.
    static const std::regex line(
        R"(^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s*(-?\d+))");
    std::istringstream in(info.out);
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      if (std::regex_search(l, m, line)) out[m[1]] = std::stoi(m[2]);
    }
    return out;
  }

  // Captures the whole screen, not one window. A later picture with the same name replaces the
  // earlier one.
  std::filesystem::path screenshot(const std::string &name) {
    auto dir = testlib::build_dir() / "test-artifacts";
    std::filesystem::create_directories(dir);
    auto path = dir / name;
    EXPECT_EQ(tool("/usr/bin/import", {"-window", "root", path.string()}).code, 0)
        << "screenshot failed";
    return path;
  }

  // The share of the picture's pixels that have exactly this colour ("#rrggbb").
  double colour_share(const std::filesystem::path &picture, const std::string &colour) {
    // Other pixels turn black, then the matching ones white, so the grey mean is the share: 41472
    // of 1920 x 1080 pixels give 0.02.
    auto out = tool("/usr/bin/convert",
                    {picture.string(), "-fill", "black", "+opaque", colour, "-fill", "white",
                     "-opaque", colour, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"});
    try {
      return out.code == 0 ? std::stod(out.out) : -1;
    } catch (const std::exception &) {
      // A negative result keeps a failed measurement apart from a true share of 0.
      return -1;
    }
  }

  // The session's default opener of web, mail and phone addresses: a
  // stand-in that appends each address it is given to the returned file.
  std::filesystem::path install_opener() {
    const auto record = dir_ / "opened.txt";
    const auto applications = dir_ / "home" / "data" / "applications";
    std::filesystem::create_directories(applications);
    std::filesystem::create_directories(dir_ / "home" / "config");
    const auto script = testlib::source_dir() / "tests" / "e2e" / "record_open.py";
    // The quotes keep paths with spaces as single arguments. The name of this file must match the
    // one in the defaults list below.
    testlib::write_file(applications / "ostrel-test-opener.desktop",
                        "[Desktop Entry]\nType=Application\nName=Test opener\nNoDisplay=true\n"
                        "Exec=/usr/bin/python3 \"" +
                            script.string() + "\" \"" + record.string() +
                            "\" %u\n"
                            "MimeType=x-scheme-handler/http;x-scheme-handler/https;"
                            "x-scheme-handler/mailto;x-scheme-handler/tel;\n");
    std::string defaults = "[Default Applications]\n";
    for (const char *scheme : {"http", "https", "mailto", "tel"})
      defaults += std::string("x-scheme-handler/") + scheme + "=ostrel-test-opener.desktop\n";
    testlib::write_file(dir_ / "home" / "config" / "mimeapps.list", defaults);
    return record;
  }

  // The addresses the opener stand-in was given, in order.
  static std::vector<std::string> opened(const std::filesystem::path &record) {
    // A record that does not exist yet reads as an empty list, so this can be polled before
    // anything is opened.
    std::vector<std::string> out;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }

  // A click at a point of the screen.
  void click(int x, int y) {
    tool(kXdotool, {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
  }

  // No window is named, so the keys go to whichever has the focus; focus the target first.
  void key(const std::string &name) { tool(kXdotool, {"key", name}); }
  void type(const std::string &text) { tool(kXdotool, {"type", "--delay", "15", text}); }

  // Both a failed wait and a timeout give nullopt, which never equals an expected code of 0.
  static std::optional<int> wait_exit(platform::Child &child, std::chrono::seconds timeout) {
    auto status = child.wait_for(timeout);
    if (!status || !*status) return std::nullopt;
    return (*status)->code();
  }

  // Declared first and so destroyed last, after the session and the children that were started
  // with paths below it.
  testlib::TempDir dir_;
  std::unique_ptr<testlib::XSession> session_;
  platform::Environment env_ = platform::Environment::empty();
  // A deque, because push_back leaves references to its elements valid: a test keeps the first
  // program's reference while launching a second.
  std::deque<platform::Child> children_;
};

// Waits for the predicate, polling; its last answer.
template <class F>
bool eventually(F &&ready, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = 200ms) {
  // The predicate runs before the deadline is checked, so it is asked at least once and again
  // after the last sleep. With 500ms and a 200ms step, a quick predicate is asked at about 0, 200,
  // 400 and 600ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// One JSON object per line, keyed by "key"; a later line replaces an earlier one.
inline std::map<std::string, shell::Json> read_reports(const std::filesystem::path &file) {
  // Lines that do not parse are skipped, so the file can be read while the program is still
  // writing. Each entry is the whole object, so callers go on to ["value"] or ["label"].
  std::map<std::string, shell::Json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto value = support::json::parse(line);
    if (value && value->contains("key") && (*value)["key"].is_string())
      out[(*value)["key"].get<std::string>()] = *value;
  }
  return out;
}

}  // namespace ostrel::e2e
