// End-to-end: the product's start-up as a new user meets it: on a small
// screen the window fits inside it, and without HOME (unset or empty) the
// program finds the user's home in the user database and writes its log
// there. The user database is the test's own: the real home is never used.

#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/desktop_session.hpp"
#include "testlib/user_database.hpp"

namespace ostrel::e2e {
namespace {

const std::filesystem::path kProgram = testlib::build_dir() / "src" / "ostrel-desktop";

// The console's status badge once the bridge is there ("available").
constexpr const char *kBadge = "#eefaf3";

class SmallScreenE2E : public DesktopSession {
 protected:
  std::string screen() const override { return "1280x720x24"; }
};

TEST_F(SmallScreenE2E, TheWindowFitsTheScreen) {
  auto &app = launch(kProgram);
  const std::string window = find_window("Ostrel");
  ASSERT_FALSE(window.empty()) << "no window titled Ostrel appeared";
  auto g = geometry(window);
  EXPECT_GE(g["Absolute upper-left X"], 0);
  EXPECT_GE(g["Absolute upper-left Y"], 0);
  EXPECT_LE(g["Absolute upper-left X"] + g["Width"], 1280) << "wider than the screen";
  EXPECT_LE(g["Absolute upper-left Y"] + g["Height"], 720) << "taller than the screen";
  // Still no smaller than its minimum size.
  EXPECT_GE(g["Width"], 900);
  EXPECT_GE(g["Height"], 640);

  // The console's right edge, with its status badge, is on the screen.
  std::filesystem::path shot;
  EXPECT_TRUE(eventually(
      [&] {
        shot = screenshot("desktop-small-screen.png");
        return colour_share(shot, kBadge) > 0.0005;
      },
      40s, 500ms))
      << "the status badge is not on the screen";
  ASSERT_TRUE(app.signal(SIGTERM));
  EXPECT_EQ(wait_exit(app, 30s), 0);
}

class NoHomeE2E : public DesktopSession {
 protected:
  void SetUp() override {
    DesktopSession::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!testlib::FakeUserDatabase::available()) GTEST_SKIP() << "libnss-wrapper is not installed";
  }
};

TEST_F(NoHomeE2E, TheUserDatabaseGivesTheHome) {
  const auto home = dir_ / "db-home";
  testlib::FakeUserDatabase users(dir_ / "users", home);
  const auto log_file =
      home / ".local" / "share" / "example.ostrel.desktop" / "logs" / "Ostrel.log";
  for (const auto &value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(value ? "HOME empty" : "HOME unset");
    std::filesystem::remove_all(home / ".local");
    auto environment = env_;
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
      environment.remove(name);
    if (value) environment.set("HOME", *value);
    for (const auto &[name, v] : users.variables()) environment.set(name, v);

    auto &app = launch_with(environment, kProgram);
    const std::string window = find_window("Ostrel");
    ASSERT_FALSE(window.empty()) << "the program did not start";
    EXPECT_FALSE(app.try_wait().value_or(std::nullopt)) << "the program ended";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(log_file); }, 20s))
        << "no log below the user database's home";
    EXPECT_NE(testlib::read_file(log_file).find("[INFO][app_lib] registered native macOS "
                                                "fullscreen exit observer"),
              std::string::npos);
    ASSERT_TRUE(app.signal(SIGTERM));
    EXPECT_EQ(wait_exit(app, 30s), 0);
  }
}

// Without its log the program does not start: it says why and ends.
TEST_F(NoHomeE2E, ALogThatCannotBeOpenedStopsStartUp) {
  testlib::write_file(dir_ / "not-a-folder", "x");
  auto environment = env_;
  environment.set("XDG_DATA_HOME", (dir_ / "not-a-folder").string());
  platform::SpawnOptions o;
  o.program = kProgram;
  o.environment = environment;
  o.group = platform::ProcessGroup::new_group;
  o.stdout_mode = platform::Stdio::null;
  o.stderr_mode = platform::Stdio::pipe;
  o.kill_on_drop = true;
  auto child = platform::spawn(o);
  ASSERT_TRUE(child) << child.error();
  auto err = child->take_stderr();
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(err.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  EXPECT_EQ(wait_exit(*child, 30s), 1);
  EXPECT_NE(
      text.find(
          "Failed to setup app: failed to open log file " +
          (dir_ / "not-a-folder" / "example.ostrel.desktop" / "logs" / "Ostrel.log").string() +
          ": "),
      std::string::npos)
      << text;
  EXPECT_TRUE(find_window("Ostrel", 1s).empty()) << "a window stayed";
}

}  // namespace
}  // namespace ostrel::e2e
