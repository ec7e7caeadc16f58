// Through ostrel-harness running the application's own assembly: previews over
// the commands and the scheme, close and reopen of "main", the meeting-window
// command, and setup's warnings when the native chrome and observer fail.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_harness.hpp"
#include "support/base64.hpp"
#include "testlib/harness_client.hpp"

namespace ostrel::testing_events {
namespace {

using testlib::HarnessClient;
using testlib::Json;

// Compared whole, so an added, missing or reordered header fails the test. Json::array is spelled
// out because nlohmann's JSON would otherwise turn a list of string pairs into an object, which
// loses the order and any repeated name.
const Json kPreviewHeaders = Json::array({
    {"Content-Type", "text/html; charset=utf-8"},
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: "
     "blob:; font-src data:; connect-src 'none'; frame-src 'none'; object-src 'none'; base-uri "
     "'none'; form-action 'none'; sandbox allow-scripts"},
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
});

// Bodies travel as base64 inside the JSON answer. Text that does not decode throws, so it cannot
// pass for the empty body that the 404 checks expect.
std::string decoded(const Json &answer) {
  auto bytes = support::decode_base64(answer.at("body_b64").get<std::string>());
  if (!bytes) throw std::runtime_error(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

// Each test starts its own HarnessClient, drives it with JSON requests built by the helpers below,
// and ends by expecting shutdown() to return 0, so a harness that ends badly fails the test even
// when every answer was right.
class HarnessEventsTest : public ::testing::Test {
 protected:
  // Held by the fixture while the client is local to the test body, so the homes exist before the
  // harness starts and the log under them can still be read after the client is gone.
  testlib::TempHomes homes;

  // `webview` is the web view that makes the request, which decides whether it owns the preview.
  // `id` goes into the URL as it is, so a caller can append to it, as the "?" case does.
  static Json scheme(HarnessClient &client, const std::string &webview, const std::string &id,
                     const std::string &method = "GET") {
    return client.call({{"op", "scheme"},
                        {"scheme", "veltan-preview"},
                        {"method", method},
                        {"url", "veltan-preview://localhost/" + id},
                        {"webview", webview}});
  }
  // Takes the request by value because it adds "op" to it; the caller supplies the action and
  // whatever fields that action needs.
  static Json window(HarnessClient &client, Json request) {
    request["op"] = "window";
    return client.call(std::move(request));
  }
  static Json record(HarnessClient &client) {
    return window(client, {{"action", "state"}, {"label", "main"}}).at("window");
  }
};

TEST_F(HarnessEventsTest, PreviewsOverTheCommandsAndTheScheme) {
  HarnessClient client{{}};
  // A second web view that exists, so that a miss from it is about ownership and not about an
  // unknown window.
  window(client, {{"action", "create"}, {"label", "meeting-1"}, {"url", "index.html"}});
  auto registered = client.invoke("register_html_preview", {{"html", "<b>hi</b>"}});
  ASSERT_TRUE(registered.ok) << registered.error.value_or("");
  const std::string id = registered.value().get<std::string>();
  EXPECT_EQ(id.size(), 43u);

  auto served = scheme(client, "main", id);
  EXPECT_EQ(served.at("status"), 200);
  EXPECT_EQ(served.at("headers"), kPreviewHeaders);
  EXPECT_EQ(decoded(served), "<b>hi</b>");

  // Each pair changes one thing in the request that was just served: first the web view, then the
  // method.
  for (const auto &[webview, method] : {std::pair{"meeting-1", "GET"}, {"main", "POST"}}) {
    auto missed = scheme(client, webview, id, method);
    EXPECT_EQ(missed.at("status"), 404) << webview << " " << method;
    EXPECT_EQ(missed.at("headers"), kPreviewHeaders);
    EXPECT_EQ(decoded(missed), "");
  }
  EXPECT_EQ(scheme(client, "main", id + "?").at("status"), 404);
  EXPECT_EQ(scheme(client, "main", "unknown").at("status"), 404);

  // A release from the wrong window still answers ok with null, so only the scheme request that
  // follows can show whether the preview was removed.
  auto released = client.invoke("release_html_preview", {{"id", id}}, "meeting-1");
  ASSERT_TRUE(released.ok);
  EXPECT_EQ(released.json, "null");
  EXPECT_EQ(scheme(client, "main", id).at("status"), 200) << "another window's release";
  // With no web view named, the command comes from "main", the same owner as in the registration
  // above, so this time the preview goes.
  released = client.invoke("release_html_preview", {{"id", id}});
  ASSERT_TRUE(released.ok);
  EXPECT_EQ(scheme(client, "main", id).at("status"), 404);

  // A page load that starts drops the previews of that web view only.
  const std::string main_id = client.invoke("register_html_preview", {{"html", "a"}}).value();
  // The control for the page-load check: it belongs to the other web view and must survive the
  // load in "main".
  const std::string meeting_id =
      client.invoke("register_html_preview", {{"html", "m"}}, "meeting-1").value();
  // The finished event comes first because nothing would be left for it to spare once the started
  // event has dropped the preview.
  client.call({{"op", "page-load"}, {"webview", "main"}, {"event", "finished"}, {"url", "x"}});
  EXPECT_EQ(scheme(client, "main", main_id).at("status"), 200);
  client.call({{"op", "page-load"}, {"webview", "main"}, {"event", "started"}, {"url", "x"}});
  EXPECT_EQ(scheme(client, "main", main_id).at("status"), 404);
  EXPECT_EQ(scheme(client, "meeting-1", meeting_id).at("status"), 200);
  EXPECT_EQ(client.shutdown(), 0);
}

// The close request is answered as prevented, and the window's record stays with visible false.
// That is what lets the reopen event show the same window again.
TEST_F(HarnessEventsTest, CloseHidesMainAndReopenBringsItBack) {
  HarnessClient client{{}};
  auto closed = window(client, {{"action", "close-request"}, {"label", "main"}});
  EXPECT_EQ(closed.at("prevented"), true);
  auto hidden = record(client);
  ASSERT_TRUE(hidden.is_object());
  EXPECT_EQ(hidden.at("visible"), false);

  // Sets minimized first, so that the false expected after the reopen is a change and not the
  // value it had all along.
  window(client, {{"action", "state"}, {"label", "main"}, {"minimized", true}});
  client.call({{"op", "run-event"}, {"event", "reopen"}});
  auto back = record(client);
  EXPECT_EQ(back.at("visible"), true);
  EXPECT_EQ(back.at("minimized"), false);
  EXPECT_EQ(back.at("focused"), true);
  EXPECT_EQ(client.shutdown(), 0);
}

// The bare prefix "meeting-" with nothing after it already counts as a meeting label, while "main"
// is refused with a message and not with a silent success.
TEST_F(HarnessEventsTest, MeetingCommandFromMeetingWindowsOnly) {
  HarnessClient client{{}};
  window(client, {{"action", "create"}, {"label", "meeting-"}, {"url", "index.html"}});
  auto refused = client.invoke("align_meeting_window_controls", Json::object(), "main");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error_value(), "Only meeting windows may align their controls");
  auto aligned = client.invoke("align_meeting_window_controls", Json::object(), "meeting-");
  ASSERT_TRUE(aligned.ok) << aligned.error.value_or("");
  EXPECT_EQ(aligned.json, "null");
  EXPECT_EQ(client.shutdown(), 0);
}

// The faults are passed as start arguments of the form window:step:message because setup runs
// before the client could send a request.
TEST_F(HarnessEventsTest, SetupWarnsForBothFailedStepsAndStartsAnyway) {
  {
    HarnessClient client{{"--fault", "main:native_chrome:no native view", "--fault",
                          "main:observe_fullscreen_exit:no native window"}};
    EXPECT_EQ(record(client).at("visible"), true);
    EXPECT_EQ(client.shutdown(), 0);
  }
  // Read after the inner scope has shut the harness down. The expected texts end in a newline, so
  // the fault's message must close its line, and HasSubstr lets other log lines stand around them.
  std::string text = testlib::read_file(testlib::harness_log_file(homes));
  EXPECT_THAT(text,
              ::testing::HasSubstr(
                  "[WARN][app_lib] failed to align native titlebar controls: no native view\n"));
  EXPECT_THAT(text,
              ::testing::HasSubstr("[WARN][app_lib] failed to observe native fullscreen exit; "
                                   "timeout fallback remains active: no native window\n"));
}

}  // namespace
}  // namespace ostrel::testing_events
