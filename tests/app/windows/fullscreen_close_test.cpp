// The close from fullscreen, step by step: delay threads run by hand, the main
// thread a queue, the window a fake, so each sequence is checked exactly.

#include "app/windows/fullscreen_close.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/windows/fake_window.hpp"
#include "app/windows/manual_threads.hpp"
#include "testlib/log_capture.hpp"

namespace ostrel::testing_events {
namespace {

using namespace std::chrono_literals;
using app_lib::FullscreenCloseStage;
using std::chrono::nanoseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The expected lines have the form that lines() builds, level first. Generation 1 belongs to the
// first close on a fresh state.
const std::string kRequested1 = "INFO macOS fullscreen close requested (generation 1)";
const std::string kHid1 = "INFO hid main window after macOS fullscreen close (generation 1)";
const std::string kObserved = "INFO observed native macOS fullscreen exit";
const std::string kRegistered = "INFO registered native macOS fullscreen exit observer";
const std::string kGaveUp1 =
    "WARN stopped retrying macOS fullscreen close after reaching the 20-attempt retry limit "
    "(generation 1)";

// Time, main thread and window are all driven by the test, so no step runs until the test asks for
// it. Each test gets a fresh state, which is why generations can be written out as numbers.
class FullscreenCloseTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualThreads> threads = std::make_shared<ManualThreads>();
  // Built from threads, which must therefore be declared before it.
  app_lib::FullscreenCloseState state{threads};
  FakeMain main;
  testlib::LogCapture log;

  // "LEVEL message" of every app_lib line so far.
  std::vector<std::string> lines() const {
    // The target is checked while the lines are collected, so a line logged under another target
    // fails whichever test asks for them.
    std::vector<std::string> out;
    for (const auto &l : log.lines()) {
      EXPECT_EQ(l.target, "app_lib") << l.message;
      out.push_back(std::string(log::level_name(l.level)) + " " + l.message);
    }
    return out;
  }
  FullscreenCloseStage stage() { return app_lib::fullscreen_close_stage(state); }
  std::uint64_t generation() const { return state.generation.load(); }

  void close() { app_lib::close_from_fullscreen(state, main.handle()); }
  // Runs the oldest delay step and then the main thread.
  nanoseconds step() {
    // A delay step does not touch the window itself but posts that work to the main thread, so the
    // queue must be drained before the window is examined. The returned delay tells which step
    // ran.
    auto delay = threads->run_next();
    main.drain();
    return delay;
  }
};

TEST_F(FullscreenCloseTest, ExitNotificationHidesAfterItsDelayAndTheFallbackThenDoesNothing) {
  ASSERT_TRUE(app_lib::observe_fullscreen_exit(main.handle(), state));
  // The fake's set_fullscreen(false) clears the flag but tells no observer, so the close waits in
  // AwaitingExit until the test calls leave_fullscreen().
  close();
  EXPECT_EQ(main.window->fullscreen_calls, 1);
  EXPECT_FALSE(main.window->fullscreen);
  EXPECT_EQ(stage(), FullscreenCloseStage::AwaitingExit);
  EXPECT_THAT(threads->delays(), ElementsAre(nanoseconds(4s)));

  main.window->leave_fullscreen();
  EXPECT_EQ(stage(), FullscreenCloseStage::ExitObserved);
  // The notification adds a second step and leaves the fallback pending; nothing takes a queued
  // step back.
  EXPECT_THAT(threads->delays(), ElementsAre(nanoseconds(4s), nanoseconds(120ms)));

  // The 120 ms step is due before the 4 s one, so it runs first although it was queued later.
  EXPECT_EQ(step(), nanoseconds(120ms));
  EXPECT_FALSE(main.window->visible);
  EXPECT_EQ(stage(), FullscreenCloseStage::Idle);
  EXPECT_EQ(step(), nanoseconds(4s));  // finds the close done
  EXPECT_EQ(main.window->hides, 1);
  EXPECT_EQ(threads->pending(), 0u);
  // A close that succeeds keeps its generation; the fallback is stopped by the Idle stage alone.
  EXPECT_EQ(generation(), 1u);
  EXPECT_THAT(lines(), ElementsAre(kRegistered, kRequested1, kObserved, kHid1));
}

TEST_F(FullscreenCloseTest, NotifiedStepActsOnlyWhileTheExitIsObserved) {
  close();
  // A notified step of this generation while the exit was never observed.
  app_lib::spawn_close_retry(state,
                             app_lib::CloseRetry{main.handle(), app_lib::kExitNotifiedDelay, 1,
                                                 app_lib::CloseRetryReason::ExitNotified, 1});
  // The generation matches and the step is due, so only the stage can stop it. If it acted in
  // AwaitingExit, the window would be hidden before the system had reported the exit.
  EXPECT_EQ(step(), nanoseconds(120ms));
  EXPECT_TRUE(main.queue.empty());
  EXPECT_EQ(main.window->hides, 0);
  EXPECT_EQ(stage(), FullscreenCloseStage::AwaitingExit);
}

TEST_F(FullscreenCloseTest, WithoutObserverTheFourSecondFallbackHides) {
  main.window->faults["observe_fullscreen_exit"] = "no native window";
  // The fake returns this error before it stores the observer, so its list stays empty and
  // leave_fullscreen() below calls nobody.
  auto observed = app_lib::observe_fullscreen_exit(main.handle(), state);
  ASSERT_FALSE(observed);
  EXPECT_EQ(observed.error(), "no native window");

  close();
  main.window->leave_fullscreen();  // nobody is told
  EXPECT_EQ(stage(), FullscreenCloseStage::AwaitingExit);
  EXPECT_EQ(step(), nanoseconds(4s));
  EXPECT_FALSE(main.window->visible);
  EXPECT_EQ(stage(), FullscreenCloseStage::Idle);
  // Neither the registered nor the observed line appears, yet the close still ends with the window
  // hidden.
  EXPECT_THAT(lines(), ElementsAre(kRequested1, kHid1));
}

TEST_F(FullscreenCloseTest, RefusedLeaveWarnsAndHidesAtOnceWithoutFallback) {
  main.window->faults["set_fullscreen"] = "not now";
  close();
  // No exit can be expected after the refusal, so a step with no delay takes the place of the 4 s
  // fallback. It still goes through the delay thread and the main queue.
  EXPECT_THAT(threads->delays(), ElementsAre(nanoseconds(0)));
  EXPECT_EQ(step(), nanoseconds(0));
  EXPECT_FALSE(main.window->visible);
  EXPECT_EQ(threads->pending(), 0u);
  EXPECT_THAT(
      lines(),
      ElementsAre(kRequested1, "WARN failed to exit fullscreen before hiding main window: not now",
                  kHid1));
}

TEST_F(FullscreenCloseTest, WindowThatStaysVisibleGivesUpAfterTwentyAttemptsOfAChain) {
  ASSERT_TRUE(app_lib::observe_fullscreen_exit(main.handle(), state));
  main.window->stays_visible = true;
  close();
  main.window->leave_fullscreen();
  // The notified chain tries at 120 ms and every 250 ms after, its 20th attempt
  // at 4870 ms; the fallback chain starts at 4 s and has tried 4 times by then.
  while (threads->pending() > 0) step();
  // Attempt 20 of the notified chain falls at 120 + 19 * 250 = 4870 ms and gives up. The fallback
  // chain tries at 4000, 4250, 4500 and 4750 ms; its next step, at 5000 ms, finds the close over
  // and ends.
  EXPECT_EQ(threads->now(), nanoseconds(5000ms))
      << "the fallback chain's 5th step ends at its check";
  // 20 attempts of the notified chain and 4 of the fallback chain. Each chain counts its own, so
  // the limit is not shared.
  EXPECT_EQ(main.window->hides, 24);
  EXPECT_EQ(stage(), FullscreenCloseStage::Idle);
  // Giving up takes a generation of its own, so the next close is number 3.
  EXPECT_EQ(generation(), 2u);

  auto all = lines();
  EXPECT_EQ(std::count(all.begin(), all.end(), kGaveUp1), 1);
  EXPECT_EQ(all.back(), kGaveUp1);
  EXPECT_TRUE(main.window->visible) << "left as the last attempt found it";

  // A later close is handled afresh, with the next generation.
  main.window->fullscreen = true;
  main.window->stays_visible = false;
  close();
  EXPECT_EQ(lines().back(), "INFO macOS fullscreen close requested (generation 3)");
  EXPECT_EQ(stage(), FullscreenCloseStage::AwaitingExit);
}

TEST_F(FullscreenCloseTest, FailedStepsWarnAndRetryUntilTheWindowHides) {
  // One place where an attempt can fail: posting to the main thread, hiding, or checking the
  // result. Each must lead to the same retry.
  struct Case {
    const char *name;
    std::function<void(FakeMain &, bool)> fault;  // set (true) or clear (false)
    std::string warning;
  };
  const Case cases[] = {
      {"post",
       [](FakeMain &m, bool on) {
         m.post_fault = on ? std::optional<std::string>("stopped") : std::nullopt;
       },
       "WARN failed to schedule fullscreen close hide on main thread: stopped"},
      {"hide",
       [](FakeMain &m, bool on) {
         // Both arms are cast to void because the assignment and erase have different types, which
         // the conditional operator would not accept.
         on ? (void)(m.window->faults["hide"] = "denied") : (void)m.window->faults.erase("hide");
       },
       "WARN failed to hide main window after fullscreen close: denied"},
      {"visibility",
       [](FakeMain &m, bool on) {
         on ? (void)(m.window->faults["is_visible"] = "unknown")
            : (void)m.window->faults.erase("is_visible");
       },
       "WARN failed to verify main window visibility after fullscreen close: unknown"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // These locals shadow the fixture's members, so each case starts again at generation 1 with an
    // empty log. The fixture's lines() would read the other capture, so the lines are gathered by
    // hand below.
    auto threads = std::make_shared<ManualThreads>();
    app_lib::FullscreenCloseState state(threads);
    FakeMain main;
    testlib::LogCapture log;
    c.fault(main, true);
    app_lib::close_from_fullscreen(state, main.handle());
    threads->run_next();  // fallback, attempt 1
    main.drain();
    threads->run_next();  // retry, attempt 2
    main.drain();
    // After two failures exactly one step waits, at the retry delay of 250 ms: a failed attempt
    // queues one successor, not several.
    ASSERT_EQ(threads->delays(), std::vector<nanoseconds>{nanoseconds(250ms)});
    c.fault(main, false);
    threads->run_next();  // attempt 3 succeeds
    main.drain();
    EXPECT_FALSE(main.window->visible);
    EXPECT_EQ(threads->pending(), 0u);
    std::vector<std::string> got;
    for (const auto &l : log.lines())
      got.push_back(std::string(log::level_name(l.level)) + " " + l.message);
    // One warning for each failed attempt. In the visibility case the window was hidden from the
    // first attempt on, but the close is not reported done until the check succeeds.
    EXPECT_THAT(got, ElementsAre(kRequested1, c.warning, c.warning, kHid1));
  }
}

TEST_F(FullscreenCloseTest, PostingThatNeverWorksGivesUpAtTheTwentiethAttempt) {
  main.post_fault = "the event loop has stopped";
  close();
  int steps = 0;
  while (threads->pending() > 0) {
    step();
    ++steps;
  }
  // The fallback is attempt 1 and 19 retries follow. An attempt counts even when its task never
  // reached the main thread; otherwise a stopped loop would be retried without end.
  EXPECT_EQ(steps, 20);
  EXPECT_EQ(stage(), FullscreenCloseStage::Idle);
  EXPECT_EQ(generation(), 2u);
  auto all = lines();
  // One request, 20 warnings and the final line make 22, so the last attempt logs its own failure
  // before the chain gives up.
  ASSERT_EQ(all.size(), 22u);
  EXPECT_EQ(
      all[1],
      "WARN failed to schedule fullscreen close hide on main thread: the event loop has stopped");
  EXPECT_EQ(all.back(), kGaveUp1);
}

TEST_F(FullscreenCloseTest, CancelMakesEveryPendingStepEndWithoutActing) {
  ASSERT_TRUE(app_lib::observe_fullscreen_exit(main.handle(), state));
  close();
  main.window->leave_fullscreen();
  // Both steps, at 120 ms and 4 s, are still queued. The cancel does not remove them; it sets the
  // stage to Idle and the generation to 2, and each step finds this out when it runs.
  app_lib::cancel_fullscreen_close(state);
  EXPECT_EQ(stage(), FullscreenCloseStage::Idle);
  EXPECT_EQ(generation(), 2u);
  while (threads->pending() > 0) step();
  EXPECT_TRUE(main.window->visible);
  EXPECT_EQ(main.window->hides, 0);

  // A hide already posted before the cancel ends too.
  main.window->fullscreen = true;
  close();
  EXPECT_EQ(lines().back(), "INFO macOS fullscreen close requested (generation 3)");
  // Runs the delay step without draining, so the hide stays in the main queue while the cancel
  // comes in. The posted task must therefore check again for itself; the check on the delay thread
  // was made too early.
  threads->run_next();
  app_lib::cancel_fullscreen_close(state);
  main.drain();
  EXPECT_EQ(main.window->hides, 0);
}

TEST_F(FullscreenCloseTest, UserExitAndSecondCloseChangeNothing) {
  ASSERT_TRUE(app_lib::observe_fullscreen_exit(main.handle(), state));
  // The user leaves fullscreen with no close under way: the exit is logged, but no step is queued
  // and the window is not hidden.
  main.window->leave_fullscreen();
  EXPECT_EQ(threads->pending(), 0u);
  EXPECT_EQ(stage(), FullscreenCloseStage::Idle);
  EXPECT_THAT(lines(), ElementsAre(kRegistered, kObserved));

  main.window->fullscreen = true;
  close();
  // No value means that a close is already under way. The second close() therefore returns without
  // another fullscreen call, fallback or log line.
  EXPECT_FALSE(app_lib::begin_fullscreen_close(state).has_value());
  close();
  EXPECT_EQ(main.window->fullscreen_calls, 1);
  EXPECT_EQ(threads->pending(), 1u);
  // Neither the user's exit nor the refused second close used up a generation.
  EXPECT_EQ(generation(), 1u);
  EXPECT_THAT(lines(), ElementsAre(kRegistered, kObserved, kRequested1));
}

TEST_F(FullscreenCloseTest, GiveUpOfAnOlderGenerationDoesNothing) {
  close();
  app_lib::cancel_fullscreen_close(state);
  main.window->fullscreen = true;
  close();  // generation 3
  // The first close was 1, the cancel made it 2 and the new close is 3. Without comparing
  // generations, a late chain of the first close would end the new one.
  app_lib::give_up_fullscreen_close(state, 1);
  EXPECT_EQ(stage(), FullscreenCloseStage::AwaitingExit);
  EXPECT_EQ(generation(), 3u);
  // The stale call is silent too: no line says that retrying stopped.
  EXPECT_THAT(lines(),
              ElementsAre(kRequested1, "INFO macOS fullscreen close requested (generation 3)"));
}

}  // namespace
}  // namespace ostrel::testing_events
