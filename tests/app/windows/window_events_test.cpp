// Window and run events in an application on the headless backend: close of
// "main" hides it, a reopen brings it back, the exit stops the sidecars.

#include "app/windows/window_events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "app/windows/events_app.hpp"
#include "app/windows/manual_threads.hpp"
#include "testlib/log_capture.hpp"
#include "update/desktop_updater_state.hpp"
#include "workbench/sidecars/sidecar_state.hpp"

namespace ostrel::testing_events {
namespace {

using app_lib::FullscreenCloseStage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Test doubles of the two services, counting their calls.
struct Services {
  std::shared_ptr<std::atomic<int>> stops = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> installing = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::string> stop_error = std::make_shared<std::string>();

  app_lib::RunEventServices make() const {
    app_lib::RunEventServices s;
    s.stop_all_workbench_sidecars = [stops = stops, error = stop_error](shell::App &) -> Status {
      ++*stops;
      if (!error->empty()) return fail(*error);
      return ok();
    };
    s.update_install_running = [installing = installing](shell::App &) {
      return installing->load();
    };
    return s;
  }
};

class WindowEventsTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualThreads> threads = std::make_shared<ManualThreads>();
  Services services;
  EventsApp app{EventsOptions{threads, services.make(), {"meeting-1", "desktop-login"}}};
  testlib::LogCapture log;

  shell::headless::WindowRecord record(const std::string &label = "main") {
    return app.on_main([&] { return app.backend().record(label); }).value();
  }
  bool exists(const std::string &label) {
    return app.on_main([&] { return app.backend().record(label).has_value(); });
  }
  // The user asks to close; whether the close was prevented.
  bool close(const std::string &label) {
    return app.on_main([&] { return app.backend().request_close(label); }).value();
  }
  void reopen() {
    app.on_main([&] { app.app().deliver_run_event(shell::RunEvent::reopen()); });
  }
  void fault(const std::string &operation, std::optional<std::string> error) {
    ASSERT_TRUE(app.backend().set_fault("main", operation, std::move(error)));
  }
  void set_state(bool visible, bool minimized, bool focused) {
    ASSERT_TRUE(app.backend().update_record("main", [&](shell::headless::WindowRecord &r) {
      r.visible = visible, r.minimized = minimized, r.focused = focused;
    }));
  }
  std::vector<std::string> warnings() const {
    for (const auto &l : log.lines())
      if (l.level == log::Level::Warn) {
        EXPECT_EQ(l.target, "app_lib") << l.message;
      }
    return log.messages(log::Level::Warn);
  }
};

TEST_F(WindowEventsTest, CloseOfMainHidesAndNeverDestroysAndReopenBringsItBack) {
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(close("main"));
    ASSERT_TRUE(exists("main"));
    EXPECT_FALSE(record().visible);
    EXPECT_FALSE(app.app().stopped());

    set_state(false, true, false);
    reopen();
    auto r = record();
    EXPECT_TRUE(r.visible);
    EXPECT_FALSE(r.minimized);
    EXPECT_TRUE(r.focused);
  }
  EXPECT_THAT(warnings(), IsEmpty());
  EXPECT_EQ(*services.stops, 0) << "the application, its server and sidecars keep running";
}

TEST_F(WindowEventsTest, OtherWindowsCloseNormally) {
  for (const auto &label : {"meeting-1", "desktop-login"}) {
    EXPECT_FALSE(close(label)) << label;
    EXPECT_FALSE(exists(label)) << label;
  }
  EXPECT_TRUE(record().visible);
}

TEST_F(WindowEventsTest, CloseFailuresWarnAndTheWindowStaysOpen) {
  fault("hide", "hide refused");
  EXPECT_TRUE(close("main"));
  EXPECT_TRUE(record().visible);
  fault("hide", std::nullopt);

  fault("is_fullscreen", "state unknown");
  EXPECT_TRUE(close("main"));
  EXPECT_FALSE(record().visible) << "hidden as if not in fullscreen";
  EXPECT_EQ(threads->pending(), 0u);
  EXPECT_THAT(warnings(), ElementsAre("failed to hide main window on close: hide refused",
                                      "failed to read main window fullscreen state on close: "
                                      "state unknown"));
}

TEST_F(WindowEventsTest, CloseInFullscreenLeavesItAndASecondCloseDoesNothing) {
  ASSERT_TRUE(app.backend().update_record("main", [](auto &r) { r.fullscreen = true; }));
  EXPECT_TRUE(close("main"));
  auto r = record();
  EXPECT_FALSE(r.fullscreen) << "asked to leave fullscreen";
  EXPECT_TRUE(r.visible) << "hidden only once the exit is seen";
  EXPECT_EQ(app_lib::fullscreen_close_stage(app.state()), FullscreenCloseStage::AwaitingExit);
  EXPECT_EQ(threads->pending(), 1u);

  // A second close while the first is pending: not even a hide.
  fault("hide", "must not be called");
  EXPECT_TRUE(close("main"));
  EXPECT_TRUE(record().visible);
  EXPECT_EQ(threads->pending(), 1u);
  EXPECT_THAT(warnings(), IsEmpty());
  EXPECT_THAT(log.messages(log::Level::Info),
              ElementsAre("macOS fullscreen close requested (generation 1)"));
}

TEST_F(WindowEventsTest, ReopenCancelsAPendingCloseFromFullscreen) {
  ASSERT_TRUE(app.backend().update_record("main", [](auto &r) { r.fullscreen = true; }));
  EXPECT_TRUE(close("main"));
  reopen();
  EXPECT_EQ(app_lib::fullscreen_close_stage(app.state()), FullscreenCloseStage::Idle);
  EXPECT_EQ(app.state().generation.load(), 2u);
  threads->run_next();  // the 4 s fallback finds its generation gone
  app.on_main([] { return 0; });
  EXPECT_TRUE(record().visible);
  EXPECT_TRUE(record().focused);
}

TEST_F(WindowEventsTest, EachReopenStepRunsWhenAnotherFails) {
  struct Case {
    std::string operation, warning;
  };
  const Case cases[] = {
      {"show", "failed to show main window on app reopen: E"},
      {"unminimize", "failed to unminimize main window on app reopen: E"},
      {"set_focus", "failed to focus main window on app reopen: E"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.operation);
    testlib::LogCapture local;
    set_state(false, true, false);
    fault(c.operation, "E");
    reopen();
    fault(c.operation, std::nullopt);
    auto r = record();
    EXPECT_EQ(r.visible, c.operation != "show");
    EXPECT_EQ(r.minimized, c.operation == "unminimize");
    EXPECT_EQ(r.focused, c.operation != "set_focus");
    EXPECT_THAT(local.messages(log::Level::Warn), ElementsAre(c.warning));
  }
}

TEST_F(WindowEventsTest, ReopenDuringAnUpdateInstallShowsNothingButStillCancels) {
  ASSERT_TRUE(app.backend().update_record("main", [](auto &r) { r.fullscreen = true; }));
  EXPECT_TRUE(close("main"));
  set_state(false, true, false);
  *services.installing = true;
  reopen();
  auto r = record();
  EXPECT_FALSE(r.visible);
  EXPECT_TRUE(r.minimized);
  EXPECT_FALSE(r.focused);
  EXPECT_EQ(app_lib::fullscreen_close_stage(app.state()), FullscreenCloseStage::Idle);
  EXPECT_EQ(app.state().generation.load(), 2u);
  EXPECT_THAT(warnings(), IsEmpty());
}

TEST_F(WindowEventsTest, ReopenWithoutMainWarns) {
  app.on_main([&] { return app.backend().destroy_window("main"); }).value();
  reopen();
  EXPECT_THAT(warnings(), ElementsAre("failed to reopen main window: window not found"));
}

TEST_F(WindowEventsTest, OnlyTheExitStopsTheSidecarsAndAFailureWarns) {
  app.on_main([&] {
    app_lib::on_run_event(app.app(), shell::RunEvent::exit_requested(0), app.state(),
                          services.make());
  });
  EXPECT_EQ(*services.stops, 0);

  *services.stop_error = "sidecar 1 did not stop";
  EXPECT_TRUE(app.on_main([&] { return app.app().request_exit(0); }));
  EXPECT_EQ(*services.stops, 1);
  EXPECT_THAT(warnings(),
              ElementsAre("failed to stop Workbench Sidecar on app exit: sidecar 1 did not stop"));
}

}  // namespace
}  // namespace ostrel::testing_events

namespace ostrel::testing_events {
namespace {

// The services of this build read the updater's flags and the sidecar state.
TEST(DefaultRunEventServices, UpdaterFlagsAndSidecarState) {
  auto services = app_lib::default_run_event_services();
  EventsApp app{EventsOptions{std::make_shared<ManualThreads>(), services, {}}};
  EXPECT_FALSE(services.update_install_running(app.app())) << "no updater registered";
  EXPECT_TRUE(services.stop_all_workbench_sidecars(app.app())) << "no sidecar state registered";

  ASSERT_TRUE(app.app().manage<desktop_updater::DesktopUpdater>());
  auto &updater = app.app().state<desktop_updater::DesktopUpdater>();
  EXPECT_FALSE(services.update_install_running(app.app()));
  updater.busy = true;
  EXPECT_FALSE(services.update_install_running(app.app())) << "a check alone does not block";
  updater.services_stopping = true;
  EXPECT_TRUE(services.update_install_running(app.app()));
  updater.services_stopping = false;
  updater.installing = true;
  EXPECT_TRUE(services.update_install_running(app.app()));

  ASSERT_TRUE(app.app().manage<workbench_sidecar_installer::WorkbenchSidecarState>());
  auto &sidecars = app.app().state<workbench_sidecar_installer::WorkbenchSidecarState>();
  EXPECT_TRUE(services.stop_all_workbench_sidecars(app.app())) << "none running";
  try {
    auto guard = sidecars.sidecars.lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error &) {
  }
  auto stopped = services.stop_all_workbench_sidecars(app.app());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "workbench sidecar state lock is poisoned");
}

}  // namespace
}  // namespace ostrel::testing_events
