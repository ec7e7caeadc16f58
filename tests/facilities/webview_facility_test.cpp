// Windows the web interface opens, and the grants they get by their labels.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/permissions/authority.hpp"
#include "harness_fixture.hpp"

namespace ostrel::testlib {
namespace {

// Drives the webview plugin's create command and the window plugin's listing through the harness's
// invoke, with the calling window's label as part of the call. The tests tell a permission refusal
// from a failure for some other reason by comparing the error with acl(key).
class WebviewFacility : public FacilityHarness {
 protected:
  Invoked open_window(const std::string &label, const std::string &from = "main",
                      const std::string &url = "index.html") {
    return invoke("plugin:webview|create_webview_window",
                  {{"options", {{"label", label}, {"url", url}, {"title", "Meeting"}}}}, from);
  }
  std::vector<std::string> windows() {
    auto got = invoke("plugin:window|get_all_windows");
    EXPECT_TRUE(got.ok);
    return got.value().get<std::vector<std::string>>();
  }
};

TEST_F(WebviewFacility, MainOpensAMeetingWindowWithExactlyItsGrants) {
  auto opened = open_window("meeting-1");
  // Stops the test here on failure, since the calls below are made as "meeting-1".
  ASSERT_TRUE(opened.ok) << opened.error.value_or("");
  auto state = op({{"op", "window"}, {"action", "state"}, {"label", "meeting-1"}});
  EXPECT_EQ(state["window"]["title"], "Meeting");

  // Every key of the tables, and a few they lack, from the new window: the
  // ACL refusal comes exactly where the tables grant meeting windows nothing.
  // (Commands that would close the window itself are left to the end.)
  auto authority = permissions::build_permission_authority();
  // Taken from the live table, so a key added to it is tried here without touching this list.
  std::vector<std::string> keys;
  for (const auto &[key, entries] : authority.table().allowed) keys.push_back(key);
  keys.insert(keys.end(), {"plugin:shell|spawn", "plugin:log|log", "plugin:dialog|message",
                           "plugin:window|center"});
  // Running one of these in the loop could remove "meeting-1" before the remaining keys have been
  // tried.
  const std::set<std::string> closing = {"plugin:window|close", "plugin:window|destroy",
                                         "plugin:webview|webview_close"};
  std::size_t granted = 0;
  for (const auto &key : keys) {
    if (closing.contains(key)) continue;
    SCOPED_TRACE(key);
    bool allowed = authority.judge(key, "meeting-1", permissions::CallOrigin::local()).ok();
    auto got = invoke(key, Json::object(), "meeting-1");
    if (allowed) {
      ++granted;
      // The arguments are empty, so a granted command may still fail. Only the refusal text is
      // ruled out, not an error.
      EXPECT_NE(got.error, acl(key));
    } else {
      EXPECT_EQ(got.error, acl(key));
    }
  }
  // The loop must count 102 grants, and the two skipped ones make 104. Granting meeting windows
  // one more command, or one fewer, means changing this number.
  EXPECT_EQ(granted + 2, 104u);  // close and destroy are granted too, and tried below
  EXPECT_EQ(invoke("plugin:webview|webview_close", Json::object(), "meeting-1").error,
            acl("plugin:webview|webview_close"));

  // Its own window commands reach the window.
  EXPECT_TRUE(invoke("plugin:window|title", Json::object(), "meeting-1").ok);
  // Destroy comes last because no call can be made as "meeting-1" afterwards. The listing then
  // shows that the window is really gone.
  EXPECT_TRUE(invoke("plugin:window|destroy", Json::object(), "meeting-1").ok);
  EXPECT_EQ(windows(), std::vector<std::string>{"main"});
}

TEST_F(WebviewFacility, OnlyMainOpensOnlyLoginAndMeetingWindows) {
  create_window("meeting-2");
  struct Case {
    const char *label, *from, *url;
    bool opens;
  };
  // The rows run in order and build on each other: "desktop-login" has to be open before it serves
  // as the caller for "meeting-4", and "meeting-2", created above, is both a caller and a label
  // already taken.
  const Case cases[] = {
      {"desktop-login", "main", "https://login.example/start", true},
      {"meeting-3", "meeting-2", "index.html", false},
      {"meeting-4", "desktop-login", "index.html", false},
      {"settings", "main", "index.html", false},
      {"main", "main", "index.html", false},
      {"meeting-2", "main", "index.html", false},  // already open
      {"Meeting-5", "main", "index.html", false},
      {"meeting-6", "main", "file:///etc/passwd", false},
      {"meeting-7", "main", "javascript:alert(1)", false},
      {"meeting-", "main", "meeting.html", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    auto got = open_window(c.label, c.from, c.url);
    EXPECT_EQ(got.ok, c.opens) << got.error.value_or("");
    // Compared as a string, because two const char pointers would compare addresses. Refusals of
    // calls from "main" are checked only as failures, without fixing their text.
    if (std::string(c.from) != "main") {
      EXPECT_EQ(got.error, acl("plugin:webview|create_webview_window"));
    }
  }
  // The expected list is in label order, not opening order: "meeting-2" existed before "meeting-"
  // but comes after it.
  EXPECT_EQ(windows(),
            (std::vector<std::string>{"desktop-login", "main", "meeting-", "meeting-2"}));
  // A remote page in a window it opened gets nothing.
  EXPECT_EQ(invoke("plugin:event|listen", {{"event", "x"}}, "desktop-login",
                   "https://login.example/start")
                .error,
            acl("plugin:event|listen"));
}

TEST_F(WebviewFacility, UncarriedFacilitiesSayWhatTheyAre) {
  for (const char *key :
       {"plugin:menu|new", "plugin:tray|new", "plugin:image|new", "plugin:updater|check"}) {
    auto got = invoke(key);
    ASSERT_FALSE(got.ok) << key;
    EXPECT_NE(got.error, acl(key));
    // Skips the seven characters of "plugin:" and stops before the bar: in "plugin:menu|new" the
    // bar is at index 11, so 11 - 7 = 4 characters give "menu".
    std::string facility = std::string(key).substr(7, std::string(key).find('|') - 7);
    EXPECT_NE(got.error->find("the " + facility + " facility is not carried"), std::string::npos)
        << *got.error;
  }
}

}  // namespace
}  // namespace ostrel::testlib
