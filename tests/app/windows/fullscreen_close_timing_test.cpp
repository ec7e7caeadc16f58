// The close from fullscreen with its real delay threads, in an application on
// the headless backend: the exit notification hides "main" about 120 ms later,
// and without an observer the 4-second fallback does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/windows/events_app.hpp"
#include "app/windows/fullscreen_close.hpp"
#include "testlib/log_capture.hpp"

namespace ostrel::testing_events {
namespace {

using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;

// The real sleeping threads, with the fallback step held after its sleep until
// the test lets it go: a hide seen while it is held was not the fallback's.
class HeldFallback : public app_lib::SleepingThreads {
 public:
  ~HeldFallback() override { release(); }
  void spawn(std::chrono::nanoseconds delay, std::function<void()> body) override {
    if (delay == app_lib::kFallbackDelay)
      body = [gate = gate_, body = std::move(body)] {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
        lock.unlock();
        body();
      };
    SleepingThreads::spawn(delay, std::move(body));
  }
  void stop_and_join() override {
    release();
    SleepingThreads::stop_and_join();
  }
  void release() {
    std::lock_guard lock(gate_->mutex);
    gate_->open = true;
    gate_->opened.notify_all();
  }

 private:
  // Shared with the held step, which may outlive this object's own members.
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

class FullscreenCloseTimingTest : public ::testing::Test {
 protected:
  // A held step must not keep the application from ending.
  ~FullscreenCloseTimingTest() override { threads->release(); }

  std::shared_ptr<HeldFallback> threads = std::make_shared<HeldFallback>();
  testlib::LogCapture log;  // before the app, so it outlives every thread's line
  EventsApp app{EventsOptions{threads, app_lib::default_run_event_services(), {}}};

  bool visible() {
    return app.on_main([&] { return app.backend().record("main")->visible; });
  }
  // Polls until "main" is hidden; the time it took.
  std::optional<Clock::duration> hidden_after(Clock::time_point since, std::chrono::seconds limit) {
    while (Clock::now() - since < limit) {
      if (!visible()) return Clock::now() - since;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  void close_in_fullscreen() {
    ASSERT_TRUE(app.backend().update_record("main", [](auto &r) { r.fullscreen = true; }));
    EXPECT_TRUE(app.on_main([&] { return app.backend().request_close("main"); }).value());
    EXPECT_FALSE(app.backend().record("main")->fullscreen);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto &l : log.lines())
      if (l.target == "app_lib")
        out.push_back(std::string(log::level_name(l.level)) + " " + l.message);
    return out;
  }
};

TEST_F(FullscreenCloseTimingTest, ExitNotificationHidesAfterAboutATenthOfASecond) {
  ASSERT_TRUE(app.on_main([&] {
    return app_lib::observe_fullscreen_exit(app.app(), app.app().get_webview_window("main"),
                                            app.state());
  }));
  close_in_fullscreen();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(visible()) << "not hidden before the exit is reported";

  auto notified = Clock::now();
  app.on_main([&] { return app.backend().notify_fullscreen("main", false); }).value();
  auto took = hidden_after(notified, 30s);
  ASSERT_TRUE(took) << "not hidden after the exit while the fallback was held";
  EXPECT_GE(*took, 120ms);
  threads->release();
  EXPECT_EQ(app_lib::fullscreen_close_stage(app.state()), app_lib::FullscreenCloseStage::Idle);

  ASSERT_TRUE(threads->wait_idle(30s)) << "the fallback thread ends";
  EXPECT_THAT(lines(),
              ElementsAre("INFO registered native macOS fullscreen exit observer",
                          "INFO macOS fullscreen close requested (generation 1)",
                          "INFO observed native macOS fullscreen exit",
                          "INFO hid main window after macOS fullscreen close (generation 1)"));
}

TEST_F(FullscreenCloseTimingTest, WithoutObserverTheFallbackHidesAfterFourSeconds) {
  threads->release();
  auto requested = Clock::now();
  close_in_fullscreen();
  auto took = hidden_after(requested, 30s);
  ASSERT_TRUE(took) << "not hidden within 30 s";
  EXPECT_GE(*took, 4s);
  ASSERT_TRUE(threads->wait_idle(30s));
  EXPECT_THAT(lines(),
              ElementsAre("INFO macOS fullscreen close requested (generation 1)",
                          "INFO hid main window after macOS fullscreen close (generation 1)"));
}

}  // namespace
}  // namespace ostrel::testing_events
