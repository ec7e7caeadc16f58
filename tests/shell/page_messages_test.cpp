// What reaches a page: events for its listeners (which match by event and
// target, and end with unlisten, a new page or the web view), and channel
// messages (dropped once their page is gone). In-process on the headless
// backend, which records every message it hands to a page.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/running_app.hpp"
#include "shell/app.hpp"
#include "shell/event_listeners.hpp"
#include "shell/pages.hpp"

namespace ostrel::shell {
namespace {

using testlib::RunningApp;

TEST(EventListeners, AnEmitReachesTheListenersThatMatch) {
  EventListeners listeners;
  auto add = [&](std::string webview, std::optional<std::string> target, std::string event = "e") {
    return listeners.add(EventListener{0, std::move(webview), "p", std::move(event), target, 1});
  };
  const auto main_any = add("main", std::nullopt);
  const auto main_for_meeting = add("main", "meeting-1");
  const auto meeting_any = add("meeting-1", std::nullopt);
  const auto login_for_main = add("desktop-login", "main");
  add("main", std::nullopt, "other-event");

  auto reached = [&](const std::string *target) {
    std::vector<std::uint64_t> ids;
    for (const auto &l : listeners.matching("e", target)) ids.push_back(l.id);
    return ids;
  };
  const std::string main = "main", meeting = "meeting-1", nobody = "nobody";
  EXPECT_THAT(reached(nullptr),
              testing::ElementsAre(main_any, main_for_meeting, meeting_any, login_for_main));
  EXPECT_THAT(reached(&main), testing::ElementsAre(main_any, login_for_main));
  EXPECT_THAT(reached(&meeting), testing::ElementsAre(main_for_meeting, meeting_any));
  EXPECT_THAT(reached(&nobody), testing::IsEmpty());

  // Only its own web view ends a listener, and only under its event.
  listeners.remove("meeting-1", "e", main_any);
  listeners.remove("main", "other-event", main_any);
  EXPECT_EQ(listeners.count("main"), 3u);
  listeners.remove("main", "e", main_any);
  EXPECT_EQ(listeners.count("main"), 2u);
  listeners.drop("main");
  EXPECT_EQ(listeners.count("main"), 0u);
  EXPECT_EQ(listeners.count("meeting-1"), 1u);
}

TEST(Pages, AReplacedPageIsGoneAndStaysGone) {
  Pages pages;
  pages.seen("main", "p1");
  pages.seen("main", "");  // a caller that names no page
  EXPECT_FALSE(pages.gone("main", "p1"));
  pages.replaced("main");
  EXPECT_TRUE(pages.gone("main", "p1"));
  EXPECT_FALSE(pages.gone("main", ""));
  pages.seen("main", "p1");  // a late call of the old page does not bring it back
  pages.seen("main", "p2");
  pages.replaced("main");
  EXPECT_TRUE(pages.gone("main", "p1"));
  EXPECT_TRUE(pages.gone("main", "p2"));
  EXPECT_FALSE(pages.gone("meeting-1", "p1")) << "pages belong to their web view";
}

class PageMessages : public testing::Test {
 protected:
  PageMessages() : running(Builder(), testlib::test_config()) {
    running.on_main([&] { return running.app().create_window(window("meeting-1")).ok(); });
  }
  static WindowConfig window(std::string label) {
    WindowConfig config;
    config.label = std::move(label);
    return config;
  }
  static CommandRequest from(std::string webview, std::string page) {
    CommandRequest request;
    request.webview_label = std::move(webview);
    request.page = std::move(page);
    return request;
  }
  // The deliveries as "webview/page#handler:message".
  std::vector<std::string> deliveries() {
    std::vector<std::string> out;
    for (const auto &d : running.backend().deliveries())
      out.push_back(d.webview + "/" + d.page + "#" + std::to_string(d.callback) + ":" +
                    d.message.dump());
    return out;
  }
  App &app() { return running.app(); }

  RunningApp running;
};

TEST_F(PageMessages, ListenersHearTheirEventsUntilTheyEnd) {
  auto first = app().listen(from("main", "p1"), "tick", std::nullopt, 7).value();
  auto second = app().listen(from("meeting-1", "m1"), "tick", "meeting-1", 3).value();
  EXPECT_NE(first, second);
  ASSERT_TRUE(app().emit("tick", Json{{"n", 1}}).ok());
  ASSERT_TRUE(app().emit_to("meeting-1", "tick", Json{{"n", 2}}).ok());
  const std::string one = R"({"event":"tick","id":)" + std::to_string(first) + R"(,"payload":)";
  const std::string two = R"({"event":"tick","id":)" + std::to_string(second) + R"(,"payload":)";
  EXPECT_THAT(deliveries(), testing::ElementsAre("main/p1#7:" + one + R"({"n":1}})",
                                                 "meeting-1/m1#3:" + two + R"({"n":1}})",
                                                 "meeting-1/m1#3:" + two + R"({"n":2}})"));

  // Another web view cannot end main's listener; main can.
  app().unlisten(from("meeting-1", "m1"), "tick", first);
  app().unlisten(from("main", "p1"), "tick", first);
  ASSERT_TRUE(app().emit("tick", Json{{"n", 3}}).ok());
  EXPECT_EQ(deliveries().size(), 4u);
  EXPECT_EQ(deliveries().back(), "meeting-1/m1#3:" + two + R"({"n":3}})");
  // Every emit is on the record, heard or not.
  EXPECT_EQ(running.backend().events().size(), 3u);
}

TEST_F(PageMessages, ANewPageEndsTheOldPagesListenersAndChannels) {
  ASSERT_TRUE(app().listen(from("main", "p1"), "tick", std::nullopt, 1).ok());
  CommandRequest old_call = from("main", "p1");
  running.on_main([&] {
    app().handle_invoke(from("main", "p1"));  // the page made a call: the shell knows it
    return 0;
  });
  Channel channel = app().channel(old_call, 5);
  ASSERT_TRUE(channel.send(Json{{"before", true}}).ok());

  running.on_main([&] {
    app().page_replaced("main");
    return 0;
  });
  EXPECT_EQ(app().listeners().count("main"), 0u);
  EXPECT_EQ(channel.send(Json{{"late", true}}).error(), "the page of the web view `main` is gone");
  EXPECT_EQ(app().listen(old_call, "tick", std::nullopt, 1).error(),
            "the page of the web view `main` is gone");
  ASSERT_TRUE(app().emit("tick", Json{}).ok());
  EXPECT_THAT(deliveries(), testing::IsEmpty());
  std::string page = "p1";
  EXPECT_THAT(running.backend().channel_messages(5, &page),
              testing::ElementsAre(Json{{"before", true}}));

  // The new page starts afresh, callback numbers and all.
  ASSERT_TRUE(app().listen(from("main", "p2"), "tick", std::nullopt, 1).ok());
  ASSERT_TRUE(app().channel(from("main", "p2"), 5).send(Json{{"new", true}}).ok());
  page = "p2";
  EXPECT_THAT(running.backend().channel_messages(5, &page),
              testing::ElementsAre(Json{{"new", true}}));
}

TEST_F(PageMessages, AClosedWebViewTakesItsListenersAndChannels) {
  ASSERT_TRUE(app().listen(from("meeting-1", "m1"), "tick", std::nullopt, 1).ok());
  Channel channel = app().channel(from("meeting-1", "m1"), 2);
  running.on_main([&] { return running.backend().destroy_window("meeting-1").ok(); });
  running.on_main([] { return 0; });  // the Destroyed hooks have run
  EXPECT_EQ(app().listeners().count("meeting-1"), 0u);
  EXPECT_EQ(channel.send(Json{}).error(), "the web view `meeting-1` is gone");
}

}  // namespace
}  // namespace ostrel::shell
