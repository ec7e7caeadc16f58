// The setup hook in-process: its log lines, exactly, on the console and in
// the log file; the registration of WorkbenchSidecarState; and the one
// failure that stops start-up.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "app/build_variant.hpp"
#include "app/facilities.hpp"
#include "app/startup.hpp"
#include "app_harness.hpp"
#include "running_app.hpp"
#include "support/log.hpp"
#include "workbench/sidecar_state.hpp"

namespace ostrel::app_lib {
namespace {

using namespace std::chrono_literals;
using workbench_sidecar_installer::WorkbenchSidecarState;

// 2026-03-04 05:06:07 UTC.
const auto kTime = std::chrono::system_clock::from_time_t(1772600767);

// Stands in for the console: setup writes its lines to one end and the test reads them back from
// the other. It owns both descriptors.
class Pipe {
 public:
  Pipe() {
    // O_NONBLOCK lets drain() end on an empty pipe, where a blocking read would wait for ever
    // because the write end stays open.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2");
  }
  ~Pipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int write_end() const { return fds_[1]; }
  // Takes out what has been written so far, so a second call returns only later lines. The caller
  // must first make sure that the writer is done, as nothing here waits.
  std::string drain() const {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  int fds_[2];
};

class Setup : public testing::Test {
 protected:
  // This body runs before the members are destroyed, so the sink is cleared while the console's
  // descriptors are still open.
  ~Setup() override { log::set_sink({}); }

  // The fixed clock makes the time stamps constant, so whole lines can be compared.
  SetupOptions options() const {
    return SetupOptions{console.write_end(), [] { return kTime; }};
  }
  // The directory and file names repeat the identifier and product name of test_config(); a change
  // there must be made here too.
  std::filesystem::path log_file() const {
    return homes.data() / "com.ostrel.apptest" / "logs" / "Ostrel Test.log";
  }
  shell::Builder assembled() const {
    shell::Builder builder;
    assemble(builder, build_variant::brand(), options());
    return builder;
  }

  testlib::TempHomes homes;
  Pipe console;
};

TEST_F(Setup, WithoutMainOneWarnLineAndSetupStillSucceeds) {
  testlib::RunningApp running(assembled(), testlib::test_config(/*with_main=*/false));
  // Besides reading the state, on_main waits for the main thread to serve a task, which it does
  // after setup. The console can then be read without a race.
  bool registered =
      running.on_main([&] { return running.app().try_state<WorkbenchSidecarState>() != nullptr; });
  EXPECT_TRUE(registered);
  // A wait of zero only looks: no value means that the loop is still running, so the warning did
  // not end start-up.
  EXPECT_FALSE(running.exit_code(0ms).has_value());
  const std::string line =
      "[2026-03-04][05:06:07][WARN][app_lib] failed to observe native fullscreen exit: main "
      "window not found\n";
  EXPECT_EQ(console.drain(), line);
  EXPECT_EQ(testlib::read_file(log_file()), line);
}

TEST_F(Setup, WithMainTheFacilityWritesLaterLinesToBoth) {
  testlib::RunningApp running(assembled(), testlib::test_config());
  // The task does nothing; waiting for it makes sure that setup has written its lines.
  running.on_main([] { return 0; });
  // Setup's own steps on "main" after the facility is in place: titlebar and observer.
  const std::string setup_lines =
      "[2026-03-04][05:06:07][INFO][app_lib::window_controls::native_layout] Registered native "
      "titlebar layout observer\n"
      "[2026-03-04][05:06:07][INFO][app_lib] registered native macOS fullscreen exit observer\n";
  EXPECT_EQ(console.drain(), setup_lines);
  log::info("app_lib::network_proxy", "module=network_proxy stage=save mode=Direct");
  log::debug("app_lib", "dropped below Info");
  const std::string line =
      "[2026-03-04][05:06:07][INFO][app_lib::network_proxy] module=network_proxy stage=save "
      "mode=Direct\n";
  EXPECT_EQ(console.drain(), line);
  // The first drain emptied the pipe but not the file, so the file holds setup's lines and the
  // later one, in that order.
  EXPECT_EQ(testlib::read_file(log_file()), setup_lines + line);
}

TEST_F(Setup, ALogFacilityThatCannotBeAddedStopsStartUp) {
  shell::Builder builder = assembled();
  builder.facility(unserved_facility("log"));  // the name is taken before setup adds it
  testlib::RunningApp running(std::move(builder), testlib::test_config());
  // Ten seconds is only an upper bound. If the loop has not ended by then the result is empty,
  // which does not equal 1, so a hang fails the test.
  EXPECT_EQ(running.exit_code(10s), 1);
  // Setup stopped before it registered the sidecar state, so the missing state shows that the
  // later step was not reached.
  EXPECT_EQ(running.app().try_state<WorkbenchSidecarState>(), nullptr);
}

TEST_F(Setup, ALogFileThatCannotBeOpenedStopsStartUp) {
  // The log directory would be below a regular file.
  testlib::write_file(homes.data(), "not a directory");
  testlib::RunningApp running(assembled(), testlib::test_config());
  EXPECT_EQ(running.exit_code(10s), 1);
  EXPECT_EQ(running.app().try_state<WorkbenchSidecarState>(), nullptr);
  EXPECT_EQ(console.drain(), "") << "the application went on without its log";
}

// The harness with the application's assembly and no main window.
TEST(SetupHarness, WarnsOnceInTheLogFile) {
  testlib::TempHomes homes;
  {
    testlib::HarnessClient client{{"--no-main-window"}};
    // An answer without a protocol error shows that the harness is up and serving before it is
    // told to stop.
    testlib::Json answer = client.call({{"op", "events"}});
    EXPECT_FALSE(answer.contains("protocol_error"));
    EXPECT_EQ(client.shutdown(), 0);
  }
  std::string text = testlib::read_file(testlib::harness_log_file(homes));
  // The harness runs on the real clock, so the stamp is matched by shape. MatchesRegex must match
  // the whole text, so a second line in the file would fail the test.
  EXPECT_THAT(text, testing::MatchesRegex(
                        "\\[[0-9]{4}-[0-9]{2}-[0-9]{2}\\]\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\]\\[WARN\\]"
                        "\\[app_lib\\] failed to observe native fullscreen exit: main window not "
                        "found\n"));
}

}  // namespace
}  // namespace ostrel::app_lib
