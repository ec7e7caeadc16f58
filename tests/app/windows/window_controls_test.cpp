// Titlebar layout on the headless in-memory view tree: the geometry of one
// pass, the per-window observers, and the meeting-window command.

#include "app/windows/window_controls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/windows/events_app.hpp"
#include "app/windows/meeting_window.hpp"
#include "shell/headless/headless_chrome.hpp"
#include "testlib/log_capture.hpp"

namespace ostrel::testing_events {
namespace {

using shell::Rect;
using shell::StandardButton;
using shell::headless::HeadlessChrome;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// No button in these tests sits at a negative position, so -1 cannot be confused with a real
// coordinate.
constexpr double kNone = -1;  // "the button is absent" in the expectations

// The expectations fill this by position: container, titlebar, then x and y of close, miniaturize
// and zoom. Reordering the six doubles would still compile and would quietly change what each row
// means.
struct Layout {
  Rect container, titlebar;
  double close_x, close_y, mini_x, mini_y, zoom_x, zoom_y;
};

// Reads the tree without changing it. A removed button yields kNone for both coordinates, so
// layouts with a missing button can be compared like any other.
Layout layout_of(const HeadlessChrome &c) {
  auto at = [&](StandardButton b, bool x) {
    auto id = c.standard_button(b);
    if (id == shell::kNoView) return kNone;
    return x ? c.view_frame(id).x : c.view_frame(id).y;
  };
  return Layout{c.view_frame(c.container()),           c.view_frame(c.titlebar()),
                at(StandardButton::Close, true),       at(StandardButton::Close, false),
                at(StandardButton::Miniaturize, true), at(StandardButton::Miniaturize, false),
                at(StandardButton::Zoom, true),        at(StandardButton::Zoom, false)};
}

// Uses EXPECT throughout, so one run reports every frame that is off. Exact equality on doubles
// works because the expected values are whole numbers.
void expect_layout(const HeadlessChrome &c, const Layout &want) {
  Layout got = layout_of(c);
  EXPECT_EQ(got.container, want.container);
  EXPECT_EQ(got.titlebar, want.titlebar);
  EXPECT_EQ(got.close_x, want.close_x);
  EXPECT_EQ(got.close_y, want.close_y);
  EXPECT_EQ(got.mini_x, want.mini_x);
  EXPECT_EQ(got.mini_y, want.mini_y);
  EXPECT_EQ(got.zoom_x, want.zoom_x);
  EXPECT_EQ(got.zoom_y, want.zoom_y);
}

// The default tree of a 1440 by 900 window: a 28-point strip, buttons 14x16 at x 7, 27, 47, y 6.
const Layout kUntouched{{0, 872, 1440, 28}, {0, 0, 1440, 28}, 7, 6, 27, 6, 47, 6};

// Runs each case on a new 1440 by 900 tree: change it with setup, lay it out, compare frames and
// write count, then lay it out again. The container's y is the window height less the strip
// height, and a button's y centres it in the strip but never goes below 0. With an inset the
// buttons start there and keep their spacing; without one they keep their x.
TEST(TitlebarLayout, GeometryOfOnePass) {
  struct Case {
    const char *name;
    std::function<void(HeadlessChrome &)> setup;
    std::optional<double> inset;
    double height;
    Layout want;
    std::size_t writes;
  };
  // In the first row the container's y is 900 - 36 = 864 and a button's y is (36 - 16) / 2 = 10;
  // with height 48 these become 852 and 16. Five writes are the container, the titlebar and three
  // buttons.
  const Case cases[] = {
      {"main window",
       [](HeadlessChrome &) {},
       10,
       36,
       {{0, 864, 1440, 36}, {0, 0, 1440, 36}, 10, 10, 30, 10, 50, 10},
       5},
      {"meeting window keeps the buttons' x",
       [](HeadlessChrome &) {},
       std::nullopt,
       48,
       {{0, 852, 1440, 48}, {0, 0, 1440, 48}, 7, 16, 27, 16, 47, 16},
       5},
      {"spacing read from the current frames",
       [](HeadlessChrome &c) {
         // The spacing is the distance from close to miniaturize, here 32 - 7 = 25, so the buttons
         // land at 10, 35 and 60.
         c.place(c.standard_button(StandardButton::Miniaturize), {32, 6, 14, 16});
       },
       10,
       36,
       {{0, 864, 1440, 36}, {0, 0, 1440, 36}, 10, 10, 35, 10, 60, 10},
       5},
      {"no miniaturize button: spacing 20",
       [](HeadlessChrome &c) {
         // With no miniaturize button there is no distance to measure, so 20 is used and zoom goes
         // to 10 + 2 * 20 = 50, leaving the middle slot empty. Zoom starts at 90 to show that its
         // own x plays no part. One button fewer makes four writes.
         c.remove_button(StandardButton::Miniaturize);
         c.place(c.standard_button(StandardButton::Zoom), {90, 6, 14, 16});
       },
       10,
       36,
       {{0, 864, 1440, 36}, {0, 0, 1440, 36}, 10, 10, kNone, kNone, 50, 10},
       4},
      {"a button taller than the strip sits at y 0",
       [](HeadlessChrome &c) {
         // Centring would give (36 - 50) / 2 = -7, which is raised to 0.
         c.place(c.standard_button(StandardButton::Close), {7, 6, 14, 50});
       },
       10,
       36,
       {{0, 864, 1440, 36}, {0, 0, 1440, 36}, 10, 0, 30, 10, 50, 10},
       5},
      {"container and titlebar keep their x and width",
       [](HeadlessChrome &c) {
         // Only y and height are replaced. The titlebar's y becomes 0 because its frame is
         // relative to the container, while the container's is relative to the window.
         c.place(c.container(), {5, 100, 700, 20});
         c.place(c.titlebar(), {3, 4, 600, 20});
       },
       10,
       36,
       {{5, 864, 700, 36}, {3, 0, 600, 36}, 10, 10, 30, 10, 50, 10},
       5},
      {"only what differs is written",
       [](HeadlessChrome &c) {
         // Container and close button already have their final frames. The three writes left are
         // the titlebar, whose height goes from 28 to 36, and the y of the other two buttons.
         c.place(c.container(), {0, 864, 1440, 36});
         c.place(c.standard_button(StandardButton::Close), {10, 10, 14, 16});
         c.place(c.standard_button(StandardButton::Miniaturize), {30, 6, 14, 16});
         c.place(c.standard_button(StandardButton::Zoom), {50, 6, 14, 16});
       },
       10,
       36,
       {{0, 864, 1440, 36}, {0, 0, 1440, 36}, 10, 10, 30, 10, 50, 10},
       3},
      {"in full screen nothing changes", [](HeadlessChrome &c) { c.set_full_screen(true); }, 10, 36,
       kUntouched, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case, so writes() starts at 0. The place() calls in setup are not
    // counted: the row with four of them still expects three writes.
    HeadlessChrome chrome(1440, 900);
    c.setup(chrome);
    ASSERT_TRUE(window_controls::apply_titlebar_layout(chrome, c.inset, c.height));
    expect_layout(chrome, c.want);
    EXPECT_EQ(chrome.writes(), c.writes);
    // Once the layout holds, a pass writes nothing.
    ASSERT_TRUE(window_controls::apply_titlebar_layout(chrome, c.inset, c.height));
    // writes() is a running total, so an unchanged number means the second pass added nothing.
    EXPECT_EQ(chrome.writes(), c.writes);
  }
}

// The cases break the chain from close button to titlebar to container one link at a time, and
// each break has its own message. All three views have to be found before the first write, or a
// failed pass would leave the titlebar half laid out.
TEST(TitlebarLayout, MissingViewsFailBeforeAnythingChanges) {
  struct Case {
    std::function<void(HeadlessChrome &)> setup;
    std::string error;
  };
  const Case cases[] = {
      {[](HeadlessChrome &c) { c.remove_button(StandardButton::Close); }, "Missing close button"},
      {[](HeadlessChrome &c) { c.detach(c.standard_button(StandardButton::Close)); },
       "Missing titlebar"},
      {[](HeadlessChrome &c) { c.detach(c.titlebar()); }, "Missing titlebar container"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error);
    HeadlessChrome chrome(1440, 900);
    c.setup(chrome);
    // Taken after setup, since setup itself alters the tree; the comparison is about what the
    // failed pass did.
    Layout before = layout_of(chrome);
    auto laid_out = window_controls::apply_titlebar_layout(chrome, 10, 36);
    ASSERT_FALSE(laid_out);
    EXPECT_EQ(laid_out.error(), c.error);
    EXPECT_EQ(chrome.writes(), 0u);
    expect_layout(chrome, before);
  }
}

// Alignment runs on the application's main thread through align(), and the tests then read the
// window's in-memory tree and the log. The windows here are 800 by 600, hence the 600 - height in
// the expected frames.
class WindowControlsTest : public ::testing::Test {
 protected:
  EventsApp app{EventsOptions{.extra_windows = {"meeting-1"}}};
  // Declared after the app, so capturing begins once the application is built and lines from its
  // start do not enter the counts.
  testlib::LogCapture log;

  // Shares ownership of the tree, which lets a test go on inspecting it after the window has been
  // destroyed.
  std::shared_ptr<HeadlessChrome> chrome(const std::string &label) {
    return app.backend().chrome(label);
  }
  // Dereferences the window without a check, so `label` must name an existing window.
  Status align(const std::string &label, std::optional<double> inset, double height) {
    return app.on_main([&] {
      return window_controls::align_window_controls(*app.app().get_webview_window(label), inset,
                                                    height);
    });
  }
  // Keeps the order of the log and drops other targets and levels, so a test can compare the
  // complete list.
  std::vector<std::string> layout_lines(log::Level level) const {
    std::vector<std::string> out;
    for (const auto &l : log.lines())
      if (l.level == level && l.target == "app_lib::window_controls::native_layout")
        out.push_back(l.message);
    return out;
  }
};

// The parameters of the first alignment stay with the observers. The second call changes the strip
// to 48 once, adds no observer and logs no second registration; the next update brings back 36.
TEST_F(WindowControlsTest, ObserversComeOnceAndReapplyTheFirstAlignment) {
  auto main = chrome("main");
  ASSERT_TRUE(align("main", 10, 36));
  ASSERT_TRUE(align("main", std::nullopt, 48));  // applied once, with its own parameters
  EXPECT_EQ(main->view_frame(main->container()).height, 48);
  EXPECT_EQ(main->observer_count(), 2u);
  EXPECT_THAT(layout_lines(log::Level::Info),
              ElementsAre("Registered native titlebar layout observer"));

  app.on_main([&] { main->post_update(); });
  // Back from 48 to 36, with zoom at 10 + 2 * 20 = 50: the first call's inset and height.
  EXPECT_EQ(main->view_frame(main->container()), (Rect{0, 600 - 36, 800, 36}));
  EXPECT_EQ(main->view_frame(main->standard_button(StandardButton::Zoom)).x, 50);

  // An update without a window object does nothing.
  main->place(main->container(), {0, 0, 1, 1});
  app.on_main([&] { main->post_update(false); });
  EXPECT_EQ(main->view_frame(main->container()), (Rect{0, 0, 1, 1}));
  EXPECT_THAT(layout_lines(log::Level::Warn), IsEmpty());
}

// The native side may move the buttons during full screen, and an update at that time must leave
// them where they are.
TEST_F(WindowControlsTest, FullScreenHoldsTheLayoutUntilTheWindowHasLeftIt) {
  auto main = chrome("main");
  ASSERT_TRUE(align("main", 10, 36));
  const auto close = main->standard_button(StandardButton::Close);
  app.on_main([&] { return app.backend().notify_fullscreen("main", true); }).value();
  // Puts the button back to its default frame, so that a layout pass, if one ran, would visibly
  // move it to 10, 10.
  main->place(close, {7, 6, 14, 16});
  app.on_main([&] { main->post_update(); });
  EXPECT_EQ(main->view_frame(close), (Rect{7, 6, 14, 16}));
  // Leaving full screen brings an update, which lays the window out again.
  app.on_main([&] { return app.backend().notify_fullscreen("main", false); }).value();
  EXPECT_EQ(main->view_frame(close), (Rect{10, 10, 14, 16}));
  EXPECT_THAT(layout_lines(log::Level::Warn), IsEmpty());
}

TEST_F(WindowControlsTest, UpdateFailureWarnsAndKeepsTheObservers) {
  auto main = chrome("main");
  ASSERT_TRUE(align("main", 10, 36));
  // Broken only after a successful alignment, so the failure happens inside the observer, where
  // there is no caller to return it to and it goes to the log.
  main->detach(main->titlebar());
  app.on_main([&] { main->post_update(); });
  // A second update gives a second warning, which shows that the first failure did not unregister
  // the observer.
  app.on_main([&] { main->post_update(); });
  EXPECT_THAT(
      layout_lines(log::Level::Warn),
      ElementsAre("Could not align window controls after layout: Missing titlebar container",
                  "Could not align window controls after layout: Missing titlebar container"));
  EXPECT_EQ(main->observer_count(), 2u);
}

// The caller gets the error, but the observers are in place all the same, so a later update can
// still lay the window out once its views are there.
TEST_F(WindowControlsTest, FailedFirstLayoutStillRegisters) {
  auto main = chrome("main");
  main->remove_button(StandardButton::Close);
  auto aligned = align("main", 10, 36);
  ASSERT_FALSE(aligned);
  EXPECT_EQ(aligned.error(), "Missing close button");
  EXPECT_EQ(main->observer_count(), 2u);
  EXPECT_THAT(layout_lines(log::Level::Info),
              ElementsAre("Registered native titlebar layout observer"));
}

// Registration belongs to the window and not to its label: if it were remembered by label, the
// second "meeting-1" would be taken for registered and get no observers.
TEST_F(WindowControlsTest, ClosingAWindowRemovesItsObserversAndANewOneRegistersAfresh) {
  auto meeting = chrome("meeting-1");
  ASSERT_TRUE(align("meeting-1", std::nullopt, 48));
  EXPECT_EQ(meeting->observer_count(), 2u);
  EXPECT_TRUE(app.on_main([&] { return window_controls::has_layout_observer(*meeting); }));

  app.on_main([&] { return app.backend().destroy_window("meeting-1"); }).value();
  // Waits for an empty main-thread task, so that the cleanup queued by the destruction is done
  // before the counts are read.
  app.on_main([] { return 0; });
  EXPECT_EQ(meeting->observer_count(), 0u);
  EXPECT_FALSE(app.on_main([&] { return window_controls::has_layout_observer(*meeting); }));

  app.on_main([&] { return app.app().create_window(window_config("meeting-1")); }).value();
  ASSERT_TRUE(align("meeting-1", std::nullopt, 48));
  // Asks for the tree again because `meeting` still points to that of the destroyed window.
  EXPECT_EQ(chrome("meeting-1")->observer_count(), 2u);
  // One line for each of the two windows that carried this label.
  EXPECT_EQ(layout_lines(log::Level::Info).size(), 2u);
}

// Without native chrome there is nothing to observe, so unlike a failed first layout this leaves
// no observers behind.
TEST_F(WindowControlsTest, WithoutNativeChromeTheShellsErrorIsReturned) {
  ASSERT_TRUE(app.backend().set_fault("main", "native_chrome", "no native view"));
  auto aligned = align("main", 10, 36);
  ASSERT_FALSE(aligned);
  EXPECT_EQ(aligned.error(), "no native view");
  EXPECT_EQ(chrome("main")->observer_count(), 0u);
}

// The label has to begin with exactly "meeting-", in lower case and with no space before it. What
// follows is free and may be empty.
TEST(MeetingWindow, LabelRule) {
  for (const char *label : {"meeting-", "meeting-1", "meeting-a/b c"})
    EXPECT_TRUE(meeting_window::is_meeting_label(label)) << label;
  for (const char *label : {"", "main", "meeting", "meetin", "Meeting-1", "MEETING-1", " meeting-1",
                            "meeting_1", "desktop-login"})
    EXPECT_FALSE(meeting_window::is_meeting_label(label)) << label;
}

TEST_F(WindowControlsTest, MeetingCommandAcceptsOnlyMeetingLabelsAndDoesNotWaitForTheLayout) {
  // "Meeting-1" and "meeting" are created as real windows, so that their refusal comes from the
  // label and not from a missing window.
  for (const char *label : {"meeting-", "Meeting-1", "meeting", "meeting-2"})
    app.on_main([&] { return app.app().create_window(window_config(label)); }).value();

  for (const char *label : {"main", "Meeting-1", "meeting"}) {
    auto answer = meeting_window::align_meeting_window_controls(
        app.app(), app.app().get_webview_window(label));
    ASSERT_FALSE(answer) << label;
    EXPECT_EQ(answer.error(), "Only meeting windows may align their controls") << label;
  }
  // The refusal comes before any layout work, so the tree of "main" is untouched.
  EXPECT_EQ(chrome("main")->writes(), 0u);

  // From this thread the task is queued for the main thread.
  ASSERT_TRUE(app.backend().set_fault("meeting-2", "native_chrome", "no native view"));
  // "meeting-2" succeeds too, although its chrome is set to fail: the command reports only that
  // the task was queued.
  for (const char *label : {"meeting-", "meeting-1", "meeting-2"})
    EXPECT_TRUE(meeting_window::align_meeting_window_controls(app.app(),
                                                              app.app().get_webview_window(label)))
        << label;
  // Queued behind the three layout tasks, so they have run when this returns.
  app.on_main([] { return 0; });
  for (const char *label : {"meeting-", "meeting-1"}) {
    auto c = chrome(label);
    // Height 48 without an inset: the container's y is 600 - 48 = 552, and the close button keeps
    // x 7 and gets y (48 - 16) / 2 = 16.
    EXPECT_EQ(c->view_frame(c->container()), (Rect{0, 600 - 48, 800, 48})) << label;
    EXPECT_EQ(c->view_frame(c->standard_button(StandardButton::Close)), (Rect{7, 16, 14, 16}));
  }
  std::vector<std::string> meeting_warnings;
  for (const auto &l : log.lines())
    if (l.target == "app_lib::meeting_window") meeting_warnings.push_back(l.message);
  // The failure in "meeting-2" ends up here, as a warning, because the command had already
  // answered. Exactly one line also shows that the other two windows had no trouble.
  EXPECT_THAT(meeting_warnings,
              ElementsAre("Could not align meeting window controls: no native view"));

  // The task cannot be handed over: the shell's error.
  ASSERT_TRUE(app.backend().set_fault("", "post", "cannot post"));
  // Here the task never reaches the main thread, so the error is known at once and goes to the
  // caller, not to the log.
  auto refused = meeting_window::align_meeting_window_controls(
      app.app(), app.app().get_webview_window("meeting-1"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot post");
  // Clears the fault again, so that it does not stay in force while the application is taken down.
  ASSERT_TRUE(app.backend().set_fault("", "post", std::nullopt));
}

}  // namespace
}  // namespace ostrel::testing_events
