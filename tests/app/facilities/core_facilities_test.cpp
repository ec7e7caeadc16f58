// The app, event, path, resources and dialog facilities through the harness.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness_fixture.hpp"

namespace ostrel::testlib {
namespace {

// Sends commands to the harness as a page would, compares the answers as JSON text, and then asks
// the harness through op which events, deliveries and dialog requests it recorded. The class adds
// nothing to FacilityHarness, so each test starts with its own client and data directory. Within a
// test the recorded lists keep growing, which makes the expected counts depend on the order of the
// calls. A window other than main is created before a test calls from it.
class CoreFacilities : public FacilityHarness {};

// Each row is called from main with the local origin, the defaults of invoke. The event checks
// after the loop depend on the table: of its two emitting rows only the one for ping is accepted.
TEST_F(CoreFacilities, AnswersOfTheSimpleCommands) {
  struct Case {
    const char *key;
    Json args;
    const char *expected;  // "ok:<json>" or "err:<json>"
  };
  const std::vector<Case> cases = {
      {"plugin:app|name", {}, R"(ok:"Ostrel Harness")"},
      {"plugin:app|identifier", {}, R"(ok:"com.ostrel.harness")"},
      {"plugin:app|supports_multiple_windows", {}, "ok:true"},
      {"plugin:app|app_hide", {}, R"(err:"Command plugin:app|app_hide not allowed by ACL")"},
      {"plugin:path|join", {{"paths", {"/a/b", "../c", "d/"}}}, R"(ok:"/a/c/d")"},
      {"plugin:path|normalize", {{"path", "a/./b//c/.."}}, R"(ok:"a/b")"},
      {"plugin:path|dirname", {{"path", "/x/y/z.txt"}}, R"(ok:"/x/y")"},
      {"plugin:path|basename", {{"path", "/x/y/z.txt"}, {"ext", ".txt"}}, R"(ok:"z")"},
      {"plugin:path|extname", {{"path", "/x/y/z.tar.gz"}}, R"(ok:"gz")"},
      {"plugin:path|extname", {{"path", "/x/y/z"}}, R"(err:"path /x/y/z has no extension")"},
      {"plugin:path|is_absolute", {{"path", "rel/x"}}, "ok:false"},
      {"plugin:path|resolve_directory", {{"directory", 99}}, R"(err:"unknown base directory 99")"},
      {"plugin:event|emit",
       {{"event", "bad name"}},
       R"(err:"invalid event name bad name: only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed")"},
      {"plugin:event|emit_to",
       {{"event", "ping"}, {"target", "main"}, {"payload", {{"n", 1}}}},
       "ok:null"},
      {"plugin:resources|close", {{"rid", 4242}}, nullptr},
      {"plugin:log|log", {{"message", "x"}}, R"(err:"Command plugin:log|log not allowed by ACL")"},
      // A name without "|" names no key of the table.
      {"plugin:app", {}, R"(err:"Command plugin:app not allowed by ACL")"},
      {"plugin:", {}, R"(err:"Command plugin: not allowed by ACL")"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    auto got = invoke(c.key, c.args);
    // A null expected text asks only for a refusal. It has to be handled before the comparison
    // below, which would otherwise build a string from a null pointer.
    if (!c.expected) {
      EXPECT_FALSE(got.ok);  // the text is the resource table's
      continue;
    }
    // Folds the answer into the form of the table: for plugin:path|join got.json is "/a/c/d" with
    // its JSON quotes, which gives ok:"/a/c/d". A missing text becomes empty and leaves a bare
    // prefix that matches no row.
    EXPECT_EQ(got.ok ? "ok:" + got.json.value_or("") : "err:" + got.error.value_or(""), c.expected);
  }
  Json events = op({{"op", "events"}});
  // One record means the refused name left none behind, so index 0 is the ping from emit_to.
  ASSERT_EQ(events["events"].size(), 1u);
  EXPECT_EQ(events["events"][0]["event"], "ping");
  EXPECT_EQ(events["events"][0]["target"], "main");
  // The payload is recorded as serialized text, hence a string here and not an object.
  EXPECT_EQ(events["events"][0]["payload"], R"({"n":1})");
}

TEST_F(CoreFacilities, AppDataDirectoryFromTheEnvironment) {
  // SetUp pointed XDG_DATA_HOME at dir/data before it created the client; the expected path adds
  // the application identifier and then the given file name.
  auto got = invoke("plugin:path|resolve_directory", {{"directory", 14}, {"path", "s.json"}});
  ASSERT_TRUE(got.ok) << got.error.value_or("");
  EXPECT_EQ(got.value(), (dir.path() / "data" / "com.ostrel.harness" / "s.json").string());
}

// The event facility is the path of events to pages: listen names the page's
// callback, emits reach the listeners that match, and unlisten or a new page
// ends them.
TEST_F(CoreFacilities, ListenersHearEmittedEventsUntilTheyEnd) {
  create_window("meeting-1");
  // The fixture's invoke has no parameter for the page, and listeners belong to a page as well as
  // a window, so the request is built by hand.
  auto call = [&](const std::string &command, const std::string &window, const std::string &page,
                  Json args) {
    return HarnessClient::to_invoked(op({{"op", "invoke"},
                                         {"command", "plugin:event|" + command},
                                         {"window", window},
                                         {"page", page},
                                         {"args", std::move(args)}}));
  };
  // Renders each delivery as webview/page#handler and the message, so handler 7 reads main/p1#7.
  // Asking does not clear the list: later checks count everything delivered since the test began.
  auto heard = [&] {
    std::vector<std::string> out;
    const Json answer = op({{"op", "deliveries"}});
    for (const auto &d : answer["deliveries"])
      out.push_back(d["webview"].get<std::string>() + "/" + d["page"].get<std::string>() + "#" +
                    std::to_string(d["handler"].get<int>()) + " " +
                    d["message"].get<std::string>());
    return out;
  };
  auto any = call("listen", "main", "p1", {{"event", "tick"}, {"handler", 7}});
  ASSERT_TRUE(any.ok) << any.error.value_or("");
  // Handler 8 runs in main too, but its target makes it hear what is sent to meeting-1.
  auto for_meeting = call("listen", "main", "p1",
                          {{"event", "tick"},
                           {"target", {{"kind", "WebviewWindow"}, {"label", "meeting-1"}}},
                           {"handler", 8}});
  ASSERT_TRUE(for_meeting.ok);
  // Kept as JSON text because both ids are spliced into the expected messages below.
  const std::string id = any.json.value(), meeting_id = for_meeting.json.value();

  EXPECT_TRUE(call("emit", "meeting-1", "m1", {{"event", "tick"}, {"payload", 1}}).ok);
  EXPECT_TRUE(
      call("emit_to", "meeting-1", "m1", {{"event", "tick"}, {"target", "main"}, {"payload", 2}})
          .ok);
  EXPECT_TRUE(
      call("emit_to", "main", "p1", {{"event", "tick"}, {"target", "meeting-1"}, {"payload", 3}})
          .ok);
  // ElementsAre checks the order too. The plain emit reaches handler 7 and then 8, payload 2 is
  // sent to main and reaches only 7, and payload 3 is sent to meeting-1 and reaches only 8, so the
  // listener without a target does not hear it.
  EXPECT_THAT(heard(),
              testing::ElementsAre(
                  "main/p1#7 {\"event\":\"tick\",\"id\":" + id + ",\"payload\":1}",
                  "main/p1#8 {\"event\":\"tick\",\"id\":" + meeting_id + ",\"payload\":1}",
                  "main/p1#7 {\"event\":\"tick\",\"id\":" + id + ",\"payload\":2}",
                  "main/p1#8 {\"event\":\"tick\",\"id\":" + meeting_id + ",\"payload\":3}"));

  // Only main's own call ends its listener.
  const auto eventId = any.value();
  // The call from the other window is answered with ok yet removes nothing: payload 4 still
  // reaches both handlers and takes the count from 4 to 6.
  EXPECT_TRUE(call("unlisten", "meeting-1", "m1", {{"event", "tick"}, {"eventId", eventId}}).ok);
  EXPECT_TRUE(call("emit", "main", "p1", {{"event", "tick"}, {"payload", 4}}).ok);
  EXPECT_EQ(heard().size(), 6u);
  // From here payload 5 reaches handler 8 alone, so the count goes from 6 to 7.
  EXPECT_TRUE(call("unlisten", "main", "p1", {{"event", "tick"}, {"eventId", eventId}}).ok);
  EXPECT_TRUE(call("emit", "main", "p1", {{"event", "tick"}, {"payload", 5}}).ok);
  EXPECT_EQ(heard().size(), 7u) << "only the listener for meeting-1 is left";

  // A new page in main: the listener of the old one is gone, and so is the page.
  op({{"op", "page-load"}, {"webview", "main"}, {"event", "started"}, {"url", "index.html"}});
  // The count stays at 7 because handler 8 was registered by p1 and ended with that page.
  EXPECT_TRUE(call("emit", "main", "p2", {{"event", "tick"}, {"payload", 6}}).ok);
  EXPECT_EQ(heard().size(), 7u);
  EXPECT_EQ(call("listen", "main", "p1", {{"event", "tick"}, {"handler", 7}}).error,
            R"("the page of the web view `main` is gone")");
  EXPECT_FALSE(call("listen", "main", "p2", {{"event", "tick"}}).ok)
      << "a listener needs a handler";
}

TEST_F(CoreFacilities, DialogOpenGoesThroughTheShellsDialogs) {
  // The answers are queued before the calls and used up in order: the first open gets the two
  // paths, the second the cancel.
  op({{"op", "dialog"},
      {"answers",
       Json::array({Json{{"paths", {"/tmp/a.txt", "/tmp/b.txt"}}}, Json{{"cancel", true}}})}});
  auto chosen = invoke("plugin:dialog|open",
                       {{"options",
                         {{"title", "Pick"},
                          {"multiple", true},
                          {"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}}}}}});
  EXPECT_EQ(chosen.json, R"(["/tmp/a.txt","/tmp/b.txt"])");
  auto cancelled = invoke("plugin:dialog|open", {{"options", Json::object()}});
  // Cancelling is a successful answer holding null, not an error.
  EXPECT_EQ(cancelled.json, "null");
  Json requests = op({{"op", "dialogs"}})["requests"];
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["title"], "Pick");
  EXPECT_EQ(requests[0]["multiple"], true);
  // The options named no parent; the expected one is the window that made the call.
  EXPECT_EQ(requests[0]["parent"], "main");
  create_window("desktop-login");
  EXPECT_EQ(invoke("plugin:dialog|open", {{"options", Json::object()}}, "desktop-login").error,
            acl("plugin:dialog|open"));
  EXPECT_EQ(invoke("plugin:dialog|save", {{"options", Json::object()}}).error,
            acl("plugin:dialog|save"));
}

}  // namespace
}  // namespace ostrel::testlib
