// The app, event, path, resources and dialog facilities through the harness.

#include <gtest/gtest.h>

#include "harness_fixture.hpp"

namespace ostrel::testlib {
namespace {

// Checks the answers and refusals that a page gets from the facility commands, and what those
// commands leave behind in the harness. Each test calls commands by key through invoke, which
// speaks for the window "main" unless another is named. It then uses op to script the harness
// beforehand or to read back what it recorded. Order matters where both are used: dialog answers
// are queued before the calls that take them, and the records are read after.
class CoreFacilities : public FacilityHarness {};

// Runs the whole table first, then reads the recorded events, so the table's contents decide the
// event count checked at the end.
TEST_F(CoreFacilities, AnswersOfTheSimpleCommands) {
  struct Case {
    const char *key;
    Json args;
    // Null means that the call must fail with whatever text it gives.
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
    if (!c.expected) {
      EXPECT_FALSE(got.ok);  // the text is the resource table's
      continue;
    }
    // Folds both outcomes into one string, so a wrong outcome fails as plainly as a wrong text.
    // JSON is compared as text: a string answer keeps its quotes, as in ok:"gz", and a success
    // without JSON gives "ok:", which does not match "ok:null".
    EXPECT_EQ(got.ok ? "ok:" + got.json.value_or("") : "err:" + got.error.value_or(""), c.expected);
  }
  // Only the emit_to row leaves an event, since the emit with a bad name was refused. Another
  // successful emit in the table would break this count.
  Json events = op({{"op", "events"}});
  ASSERT_EQ(events["events"].size(), 1u);
  EXPECT_EQ(events["events"][0]["event"], "ping");
  EXPECT_EQ(events["events"][0]["target"], "main");
  // The recorded payload is a string holding JSON text, not an object.
  EXPECT_EQ(events["events"][0]["payload"], R"({"n":1})");
}

TEST_F(CoreFacilities, AppDataDirectoryFromTheEnvironment) {
  auto got = invoke("plugin:path|resolve_directory", {{"directory", 14}, {"path", "s.json"}});
  ASSERT_TRUE(got.ok) << got.error.value_or("");
  EXPECT_EQ(got.value(), (dir.path() / "data" / "com.ostrel.harness" / "s.json").string());
}

TEST_F(CoreFacilities, ListenersBelongToTheirPage) {
  create_window("meeting-1");
  auto id = invoke("plugin:event|listen", {{"event", "tick"}, {"handler", 7}});
  ASSERT_TRUE(id.ok);
  EXPECT_TRUE(id.value().is_number_unsigned());
  // Event and handler number are the same as for "main", so the differing ids show that an id is
  // not made from those two alone.
  auto other = invoke("plugin:event|listen", {{"event", "tick"}, {"handler", 7}}, "meeting-1");
  EXPECT_NE(other.value(), id.value());
  EXPECT_TRUE(invoke("plugin:event|unlisten", {{"event", "tick"}, {"eventId", id.value()}}).ok);
}

TEST_F(CoreFacilities, DialogOpenGoesThroughTheShellsDialogs) {
  // Answers are used up in order: the first open gets the two paths, the second is cancelled.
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
  // Cancelling is a successful call that answers null, not an error.
  EXPECT_EQ(cancelled.json, "null");
  Json requests = op({{"op", "dialogs"}})["requests"];
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["title"], "Pick");
  EXPECT_EQ(requests[0]["multiple"], true);
  EXPECT_EQ(requests[0]["parent"], "main");
  create_window("desktop-login");
  // The same command worked for "main", so the grant depends on the calling window.
  EXPECT_EQ(invoke("plugin:dialog|open", {{"options", Json::object()}}, "desktop-login").error,
            acl("plugin:dialog|open"));
  EXPECT_EQ(invoke("plugin:dialog|save", {{"options", Json::object()}}).error,
            acl("plugin:dialog|save"));
}

}  // namespace
}  // namespace ostrel::testlib
