// ostrel-harness over its control socket, with the self-test commands that the
// harness registers through the shell's core interface.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_harness.hpp"
#include "testlib/harness_client.hpp"

namespace ostrel::testlib {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// Drives a harness through a client that exchanges JSON requests and answers, and checks what
// commands, windows, events, dialogs and exits do. Control requests go through op(), which reports
// a protocol error as a test failure; application commands go through client.invoke() or
// window_op(), whose errors are part of the result. Many tests cause a change by one route and
// read it back by the other, for instance emitting from a command and listing with events(). The
// client is a fixture member, so each test starts with a new one, while steps inside a test build
// on each other's state. Tests that need special start arguments make their own client.
class Harness : public testing::Test {
 protected:
  // The check is an EXPECT, so after a protocol error the test goes on with that answer. Tests
  // that want a protocol error must use client.call() directly, or this check would fail them.
  Json op(Json request) {
    Json answer = client.call(std::move(request));
    EXPECT_FALSE(answer.contains("protocol_error")) << answer.dump();
    return answer;
  }
  void create_window(const std::string &label) {
    op({{"op", "window"}, {"action", "create"}, {"label", label}, {"url", "index.html"}});
  }
  // The app events emitted so far, as "name target payload" lines.
  std::vector<std::string> events(const std::string &name) {
    std::vector<std::string> out;
    // Asks for the whole list each time, so a later call returns the earlier events again; tests
    // compare the full history of one name, not what is new since the last look.
    Json answer = op({{"op", "events"}});
    for (const auto &e : answer["events"]) {
      if (e["event"] != name) continue;
      // An event without a target becomes "*". So a payload of 2 emitted to main reads "main 2",
      // and one emitted to no window in particular reads "* 2".
      std::string target = e["target"].is_null() ? "*" : e["target"].get<std::string>();
      // The payload arrives as JSON text inside a string and is compared as text, so key order
      // counts in the expected lines.
      out.push_back(target + " " + e["payload"].get<std::string>());
    }
    return out;
  }
  // The label travels among the command's arguments and is the window acted on, not the window
  // that calls. That lets a test ask about a destroyed window and still get a command error.
  // Failures are not checked here; the caller looks at ok or error.
  Invoked window_op(const std::string &op_name, Json value = nullptr, std::string label = "main") {
    return client.invoke("window_op", {{"label", label}, {"op", op_name}, {"value", value}});
  }

  HarnessClient client;
};

TEST_F(Harness, InvokesFromWindowsAndOrigins) {
  // Must come before the cases that call from meeting-7: naming a window that does not exist is a
  // protocol error, not a command answer.
  create_window("meeting-7");
  struct Case {
    const char *name;
    Json request;
    std::string expected;  // "ok:<raw json>", "err:<raw json>" or "bytes:<text>"
  };
  // Requests that name no window run in main, as the expected labels show. In the bytes case the
  // final NUL is appended by itself, because building a std::string from a literal stops at the
  // first NUL; the comparison then covers all six bytes.
  const Case cases[] = {
      {"identity from main",
       {{"command", "whoami"}},
       R"(ok:{"label":"main","webview_window":true,"origin":"local","header":null,"payload":"json"})"},
      {"identity from a meeting window",
       {{"command", "whoami"}, {"window", "meeting-7"}},
       R"(ok:{"label":"meeting-7","webview_window":true,"origin":"local","header":null,"payload":"json"})"},
      {"not a web-view window",
       {{"command", "whoami"}, {"webview_window", false}},
       R"(ok:{"label":"main","webview_window":false,"origin":"local","header":null,"payload":"json"})"},
      {"raw body with headers",
       {{"command", "whoami"}, {"body_b64", "AAEC"}, {"headers", {{"X-Test", "h1"}}}},
       R"(ok:{"label":"main","webview_window":true,"origin":"local","header":"h1","payload":"bytes"})"},
      {"key order is kept",
       {{"command", "echo"}, {"args", Json::parse(R"({"z":1,"a":[true,null],"m":{"y":1,"b":2}})")}},
       R"(ok:{"z":1,"a":[true,null],"m":{"y":1,"b":2}})"},
      {"bytes come back as bytes",
       {{"command", "echo"}, {"body_b64", "aGVsbG8A"}},
       std::string("bytes:hello") + '\0'},
      {"remote page",
       {{"command", "whoami"}, {"origin", "https://evil.example/"}},
       R"(err:"Command whoami not allowed by ACL")"},
      {"remote page in a meeting window",
       {{"command", "echo"}, {"window", "meeting-7"}, {"origin", "null"}},
       R"(err:"Command echo not allowed by ACL")"},
      {"facility", {{"command", "plugin:selftest|ping"}}, R"(ok:{"pong":true,"scopes":null})"},
      {"facility from a remote page",
       {{"command", "plugin:selftest|ping"}, {"origin", "https://evil.example/"}},
       R"(err:"Command plugin:selftest|ping not allowed by ACL")"},
      {"unknown command", {{"command", "nope"}}, R"(err:"Command nope not found")"},
      {"unknown facility command",
       {{"command", "plugin:selftest|nope"}},
       R"(err:"Command plugin:selftest|nope not found")"},
      {"case matters", {{"command", "Echo"}}, R"(err:"Command Echo not found")"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The table is const, so the request is copied before the op is added; the cases list only
    // what differs between them.
    Json request = c.request;
    request["op"] = "invoke";
    Invoked got = HarnessClient::to_invoked(client.call(request));
    ASSERT_FALSE(got.protocol_error) << *got.protocol_error;
    // Bytes are looked at first, so a raw answer is never labelled "ok:". The "?" fallback turns a
    // missing value into a readable mismatch.
    std::string actual = got.bytes ? "bytes:" + *got.bytes
                         : got.ok  ? "ok:" + got.json.value_or("?")
                                   : "err:" + got.error.value_or("?");
    EXPECT_EQ(actual, c.expected);
  }
}

TEST_F(Harness, MisuseGetsAProtocolError) {
  // In turn: a window that was not created, an unknown op, a body that is not base64, and a fault
  // for an operation that does not exist. They go through client.call() because op() would count
  // the expected error as a failure.
  for (Json request :
       {Json{{"op", "invoke"}, {"command", "echo"}, {"window", "nowhere"}}, Json{{"op", "fly"}},
        Json{{"op", "invoke"}, {"command", "echo"}, {"body_b64", "!!"}},
        Json{{"op", "fault"}, {"window", "main"}, {"operation", "explode"}}}) {
    SCOPED_TRACE(request.dump());
    EXPECT_TRUE(client.call(request).contains("protocol_error"));
  }
}

TEST_F(Harness, SlowAsyncCommandsAnswerOutOfOrder) {
  // The first command cannot answer before its gate is released, which
  // happens only once the later ones have answered.
  auto held = client.send({{"op", "invoke"},
                           {"command", "held_echo"},
                           {"args", {{"gate", "g"}, {"value", "held"}}}});
  // send() returns an id at once and wait() later collects the answer for it, so all three
  // commands are under way together.
  auto async = client.send({{"op", "invoke"},
                            {"command", "slow_echo"},
                            {"args", {{"delay_ms", 0}, {"value", "async"}}}});
  // The socket is not held up either: a sync command sent last answers too.
  auto sync = client.send({{"op", "invoke"}, {"command", "echo"}, {"args", 1}});
  // If commands ran strictly one after another, this wait could not finish: the held command is
  // ahead in line and its gate is opened only further down.
  EXPECT_EQ(client.to_invoked(client.wait(async)).json, "\"async\"");
  EXPECT_EQ(client.to_invoked(client.wait(sync)).json, "1");
  EXPECT_EQ(client.invoke("release", {{"gate", "g"}}).json, "1");
  EXPECT_EQ(client.to_invoked(client.wait(held)).json, "\"held\"");
  // The second release answers 0 because the first one already let the held command go.
  EXPECT_EQ(client.invoke("release", {{"gate", "g"}}).json, "0");
  auto order = client.arrivals();
  // Turns an id into its place in the arrival order. An id that is not in the list gets
  // order.size(), which is past every real place.
  auto pos = [&](std::int64_t id) {
    return std::find(order.begin(), order.end(), id) - order.begin();
  };
  // Both quick answers must precede the held one. Their order between themselves is left open,
  // since either may win.
  EXPECT_LT(pos(async), pos(held));
  EXPECT_LT(pos(sync), pos(held));
}

TEST_F(Harness, FailuresStillAnswer) {
  struct Case {
    const char *command;
    const char *error;
  };
  // The first three commands fail in different ways but share one error text, so a caller gets an
  // answer even when the command gives none. The last one keeps its own reason behind a fixed
  // prefix.
  const Case cases[] = {
      {"throws", R"("request dropped without an answer")"},
      {"throws_sync", R"("request dropped without an answer")"},
      {"unanswered", R"("request dropped without an answer")"},
      {"blocking_fail", R"("background task failed: disk on fire")"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    Invoked got = client.invoke(c.command);
    EXPECT_FALSE(got.ok);
    // Errors are compared as JSON text, which is why the expected strings contain their own
    // quotes.
    EXPECT_EQ(got.error, c.error);
  }
  // Runs after the failures to show that they did not stop later commands from working.
  EXPECT_EQ(client.invoke("blocking_echo", {{"value", {{"k", "v"}}}}).json, R"({"k":"v"})");
}

TEST_F(Harness, ManagedStateLivesAcrossCommands) {
  // State made anew for each command would answer 1 both times; the 2 on the next line shows that
  // it is kept between them.
  EXPECT_EQ(client.invoke("counter").json, "1");
  EXPECT_EQ(client.invoke("counter").json, "2");
}

TEST_F(Harness, SchemeHandlerSeesTheRequestingWebView) {
  // The scheme request below names this window as its web view, and the handler reports that label
  // back in X-Webview.
  create_window("meeting-1");
  Json answer = op({{"op", "scheme"},
                    {"scheme", "selftest"},
                    {"method", "GET"},
                    {"url", "selftest://localhost/doc?x=1"},
                    {"webview", "meeting-1"},
                    {"headers", Json::array({Json::array({"x-test", "hello"})})}});
  EXPECT_EQ(answer["status"], 200);
  // Comparing the dump checks the header order and the spelling of the names as well as the
  // values.
  EXPECT_EQ(
      answer["headers"].dump(),
      R"([["Content-Type","text/plain"],["X-Webview","meeting-1"],["Cache-Control","no-store"]])");
  // "GET selftest://localhost/doc?x=1 hello"
  EXPECT_EQ(answer["body_b64"], "R0VUIHNlbGZ0ZXN0Oi8vbG9jYWxob3N0L2RvYz94PTEgaGVsbG8=");

  Json missing = op({{"op", "scheme"},
                     {"scheme", "selftest"},
                     {"method", "GET"},
                     {"url", "selftest://localhost/missing"},
                     {"webview", "main"}});
  EXPECT_EQ(missing["status"], 404);
  EXPECT_EQ(missing["body_b64"], "");
  // X-Webview sits at index 1, as in the successful answer, and now names main, so the label
  // follows the request even on a 404.
  EXPECT_EQ(missing["headers"][1].dump(), R"(["X-Webview","main"])");

  // An unregistered scheme is a protocol error, not a 404, so this goes through client.call()
  // instead of op().
  Json unknown = client.call(
      {{"op", "scheme"}, {"scheme", "other"}, {"url", "other://x/"}, {"webview", "main"}});
  EXPECT_EQ(unknown["protocol_error"], "no handler for the scheme other");
}

TEST_F(Harness, WindowOperationsChangeTheRecord) {
  // Reads the window record by the control route, while window_op() goes through application
  // commands. A change made by a command is thus checked independently of that command's own
  // answer.
  auto state = [&] {
    return op({{"op", "window"}, {"action", "state"}, {"label", "main"}})["window"];
  };
  EXPECT_EQ(
      state().dump(),
      R"({"label":"main","url":"index.html","title":"Ostrel","visible":true,"minimized":false,"focused":true,"fullscreen":false})");
  EXPECT_TRUE(window_op("hide").ok);
  EXPECT_EQ(state()["visible"], false);
  EXPECT_EQ(window_op("is_visible").json, "false");
  EXPECT_TRUE(window_op("show").ok);
  EXPECT_EQ(window_op("is_visible").json, "true");
  // Passes minimized along with the state request so that the unminimize below has something to
  // undo.
  op({{"op", "window"}, {"action", "state"}, {"label", "main"}, {"minimized", true}});
  EXPECT_TRUE(window_op("unminimize").ok);
  EXPECT_TRUE(window_op("set_focus").ok);
  EXPECT_EQ(state()["minimized"], false);
  EXPECT_EQ(state()["focused"], true);
  EXPECT_TRUE(window_op("set_fullscreen", true).ok);
  EXPECT_EQ(window_op("is_fullscreen").json, "true");
  EXPECT_EQ(window_op("title").json, "\"Ostrel\"");
  EXPECT_EQ(window_op("label").json, "\"main\"");
  create_window("meeting-2");
  EXPECT_TRUE(window_op("set_focus", nullptr, "meeting-2").ok);
  EXPECT_EQ(state()["focused"], false);  // one window has the focus
  EXPECT_TRUE(window_op("destroy", nullptr, "meeting-2").ok);
  // A missing window is an ordinary command error here. The command still runs because it is
  // called from main; only its label argument names the destroyed window.
  EXPECT_EQ(window_op("is_visible", nullptr, "meeting-2").error, R"("window not found")");
}

TEST_F(Harness, FailureSwitchesPerWindowOperation) {
  const char *operations[] = {"hide",       "show",          "unminimize",     "set_focus",
                              "is_visible", "is_fullscreen", "set_fullscreen", "title",
                              "close",      "destroy"};
  // Each round sets a refusal for one operation, sees its text come back, then clears it with a
  // null error. Since close and destroy are refused too, main is still there for the checks after
  // the loop.
  for (const char *operation : operations) {
    SCOPED_TRACE(operation);
    std::string text = std::string(operation) + " refused";
    op({{"op", "fault"}, {"window", "main"}, {"operation", operation}, {"error", text}});
    // Dumping the text adds the JSON quotes that the error carries: for hide, the expected value
    // is "hide refused" with its quotes.
    EXPECT_EQ(window_op(operation).error, Json(text).dump());
    op({{"op", "fault"}, {"window", "main"}, {"operation", operation}, {"error", nullptr}});
  }
  // Cleared switches let every query work again, and the window survived.
  EXPECT_EQ(window_op("is_visible").json, "true");
  // A switch applies to its window only.
  create_window("meeting-3");
  op({{"op", "fault"}, {"window", "meeting-3"}, {"operation", "hide"}, {"error", "no"}});
  EXPECT_TRUE(window_op("hide").ok);
  EXPECT_EQ(window_op("hide", nullptr, "meeting-3").error, R"("no")");
}

TEST_F(Harness, CloseRequestsDestroyAndFullscreenNotifications) {
  create_window("desktop-login");
  // With closing prevented, the request on main is reported as prevented and no destroyed event
  // follows. The login window has no such setting and goes away.
  EXPECT_TRUE(client.invoke("prevent_close", {{"label", "main"}, {"prevent", true}}).ok);
  Json main_close = op({{"op", "window"}, {"action", "close-request"}, {"label", "main"}});
  EXPECT_EQ(main_close["prevented"], true);
  Json login_close =
      op({{"op", "window"}, {"action", "close-request"}, {"label", "desktop-login"}});
  EXPECT_EQ(login_close["prevented"], false);
  // Asking for the state of a window that is gone gives a null window, not a protocol error, so
  // op() can be used here.
  EXPECT_TRUE(
      op({{"op", "window"}, {"action", "state"}, {"label", "desktop-login"}})["window"].is_null());

  op({{"op", "window"}, {"action", "fullscreen"}, {"label", "main"}, {"fullscreen", true}});
  op({{"op", "window"}, {"action", "fullscreen"}, {"label", "main"}, {"fullscreen", false}});
  create_window("meeting-4");
  // Destroying directly skips the question: meeting-4 gets only a destroyed event, whereas
  // meeting-5, closed below, gets close-requested first.
  op({{"op", "window"}, {"action", "destroy"}, {"label", "meeting-4"}});
  // close() from the application asks like the user does.
  create_window("meeting-5");
  EXPECT_TRUE(window_op("close", nullptr, "meeting-5").ok);
  // ElementsAre demands exactly these lines in this order, so it also proves that main was not
  // destroyed and that nothing was reported twice.
  EXPECT_THAT(events("window-event"),
              ElementsAre(R"(* {"label":"main","kind":"close-requested"})",
                          R"(* {"label":"desktop-login","kind":"close-requested"})",
                          R"(* {"label":"desktop-login","kind":"destroyed"})",
                          R"(* {"label":"main","kind":"fullscreen-changed","fullscreen":true})",
                          R"(* {"label":"main","kind":"fullscreen-changed","fullscreen":false})",
                          R"(* {"label":"meeting-4","kind":"destroyed"})",
                          R"(* {"label":"meeting-5","kind":"close-requested"})",
                          R"(* {"label":"meeting-5","kind":"destroyed"})"));
  // The observer that setup registered ran once, on the exit only.
  EXPECT_THAT(events("fullscreen-exit"), ElementsAre(R"(* {"label":"main"})"));
  // Setup ran once and saw only main, because the other windows were created later by this test.
  EXPECT_THAT(events("setup"), ElementsAre(R"(* {"windows":["main"],"on_main":true})"));
}

TEST_F(Harness, PageLoadsReachTheHook) {
  op({{"op", "page-load"}, {"webview", "main"}, {"event", "started"}, {"url", "app://index.html"}});
  op({{"op", "page-load"},
      {"webview", "main"},
      {"event", "finished"},
      {"url", "app://index.html"}});
  EXPECT_THAT(events("page-load"),
              ElementsAre(R"(* {"label":"main","event":"started","url":"app://index.html"})",
                          R"(* {"label":"main","event":"finished","url":"app://index.html"})"));
}

TEST_F(Harness, ChannelsAndEventsReachThePages) {
  // The channel is named as a prefix plus its number, and the control request below reads it back
  // by the number alone, 7.
  EXPECT_TRUE(client
                  .invoke("channel_send", {{"channel", "__CHANNEL__:7"},
                                           {"messages", Json::array({{{"b", 1}, {"a", 2}}, "x"})}})
                  .ok);
  // The messages come back as JSON text in sending order. The first keeps b before a, so its keys
  // were not sorted on the way.
  EXPECT_THAT(op({{"op", "channel"}, {"channel", 7}})["messages"],
              ElementsAre(R"({"b":1,"a":2})", R"("x")"));
  // A channel that nobody sent to gives an empty list, not an error.
  EXPECT_TRUE(op({{"op", "channel"}, {"channel", 8}})["messages"].empty());
  EXPECT_EQ(client.invoke("channel_send", {{"channel", "abc"}, {"messages", Json::array()}}).error,
            R"("invalid channel value `abc`, expected a string in the `__CHANNEL__:ID` format")");

  EXPECT_TRUE(client.invoke("emit", {{"event", "progress"}, {"payload", {{"z", 1}, {"a", 0}}}}).ok);
  EXPECT_TRUE(
      client.invoke("emit", {{"event", "progress"}, {"payload", 2}, {"target", "main"}}).ok);
  // The first event had no target and shows "*"; the second was aimed at main.
  EXPECT_THAT(events("progress"), ElementsAre(R"(* {"z":1,"a":0})", "main 2"));
}

TEST_F(Harness, MainThreadPostingAndItsFailureSwitch) {
  EXPECT_EQ(client.invoke("main_thread").json, R"({"on_main":true})");
  // Unlike the window faults, this one names no window. While it is set, the command answers with
  // this text; a null error lifts it again.
  op({{"op", "fault"}, {"operation", "post"}, {"error", "main loop is busy"}});
  EXPECT_EQ(client.invoke("main_thread").error, R"("main loop is busy")");
  op({{"op", "fault"}, {"operation", "post"}, {"error", nullptr}});
  EXPECT_EQ(client.invoke("main_thread").json, R"({"on_main":true})");
}

TEST_F(Harness, DialogsAnswerFromTheScript) {
  // The scripted answers are used up in order, one per dialog: paths, a cancel, an error. The
  // fourth dialog finds the script empty and fails with its own message.
  op({{"op", "dialog"},
      {"answers",
       Json::array({{{"paths", {"/a", "/b"}}}, {{"cancel", true}}, {{"error", "panel failed"}}})}});
  EXPECT_EQ(client.invoke("dialog_open", {{"multiple", true}}).json, R"(["/a","/b"])");
  // A cancelled dialog is a success with null, which a caller can tell apart from a failed one.
  EXPECT_EQ(client.invoke("dialog_open").json, "null");
  EXPECT_EQ(client.invoke("dialog_open").error, R"("panel failed")");
  EXPECT_EQ(client.invoke("dialog_open").error, R"("no scripted answer for the dialog")");
  Json requests = op({{"op", "dialogs"}})["requests"];
  // Four, not three: the dialog that found no answer is recorded as well. The ASSERT guards the
  // indexing below.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0]["kind"], "open");
  EXPECT_EQ(requests[0]["multiple"], true);
  // The command did not name a parent; main is recorded because main is the window it was called
  // from.
  EXPECT_EQ(requests[1]["parent"], "main");

  op({{"op", "launch"},
      {"answers", Json::array({{{"ok", true}}, {{"error", "no file manager"}}})}});
  EXPECT_TRUE(client.invoke("launch", {{"target", "/tmp/x"}}).ok);
  EXPECT_EQ(client.invoke("launch", {{"target", "/tmp/y"}}).error, R"("no file manager")");
  // Both launches are listed although the second failed, so the history records what was asked,
  // not what worked.
  EXPECT_EQ(
      op({{"op", "launches"}})["requests"].dump(),
      R"([{"kind":"reveal","target":"/tmp/x","program":""},{"kind":"reveal","target":"/tmp/y","program":""}])");
}

// A long run keeps only the latest dialogs and launches, and counts them all.
TEST_F(Harness, DialogAndLaunchHistoriesAreBounded) {
  constexpr int kAsked = 70;
  // With 70 asked and 64 kept, the first 70 - 64 = 6 entries, 0 to 5, drop out. The oldest one
  // left is therefore d6 and the newest d69.
  constexpr std::size_t kKept = 64;
  Json cancels = Json::array(), oks = Json::array();
  for (int i = 0; i < kAsked; ++i) {
    cancels.push_back({{"cancel", true}});
    oks.push_back({{"ok", true}});
  }
  // All answers are queued beforehand, one for each call, since a dialog without a scripted answer
  // fails.
  op({{"op", "dialog"}, {"answers", cancels}});
  op({{"op", "launch"}, {"answers", oks}});
  for (int i = 0; i < kAsked; ++i) {
    // The index in the title and the target makes every entry recognisable, so the last loop can
    // tell which ones were kept.
    ASSERT_EQ(client.invoke("dialog_open", {{"title", "d" + std::to_string(i)}}).json, "null");
    ASSERT_TRUE(client.invoke("launch", {{"target", "/t" + std::to_string(i)}}).ok);
  }
  // The two histories have the same shape but name their total and their identifying field
  // differently, so the table supplies those names.
  struct Case {
    const char *op, *count, *field, *first, *last;
  };
  for (const Case &c : {Case{"dialogs", "shown", "title", "d6", "d69"},
                        Case{"launches", "asked", "target", "/t6", "/t69"}}) {
    SCOPED_TRACE(c.op);
    Json history = op({{"op", c.op}});
    // The total goes on counting past the cap: 70 here, while the list beside it holds 64.
    EXPECT_EQ(history[c.count], kAsked);
    ASSERT_EQ(history["requests"].size(), kKept);
    EXPECT_EQ(history["requests"].front()[c.field], c.first);
    EXPECT_EQ(history["requests"].back()[c.field], c.last);
  }
}

TEST_F(Harness, ReopenAndExitRunEvents) {
  op({{"op", "run-event"}, {"event", "reopen"}});
  // With exit prevented, the exit event answers false, and the echo below shows that the harness
  // still serves commands.
  EXPECT_TRUE(client.invoke("prevent_exit", {{"prevent", true}}).ok);
  EXPECT_EQ(op({{"op", "run-event"}, {"event", "exit"}})["exited"], false);
  EXPECT_EQ(client.invoke("echo", {{"still", "here"}}).json, R"({"still":"here"})");
  // The events have to be read before the second exit, because after that there is no harness left
  // to ask.
  EXPECT_THAT(events("run-event"),
              ElementsAre(R"(* {"event":"reopen"})", R"(* {"event":"exit-requested"})"));
  EXPECT_TRUE(client.invoke("prevent_exit", {{"prevent", false}}).ok);
  // The answer still arrives before the process ends; only then does wait_exit() see code 0.
  EXPECT_EQ(op({{"op", "run-event"}, {"event", "exit"}})["exited"], true);
  EXPECT_EQ(client.wait_exit(10s), 0);
}

TEST_F(Harness, RestartEndsWithTheRestartCode) {
  EXPECT_TRUE(client.invoke("restart").ok);
  // Code 3 tells whoever started the process that a restart is wanted; a plain exit gives 0.
  EXPECT_EQ(client.wait_exit(10s), 3);
}

TEST(HarnessStart, ObserverRegistrationFaultFromTheCommandLine) {
  // The observer is registered during setup, so its refusal is given at the start and not by a
  // later fault request. The argument reads window, operation and error text, separated by colons.
  HarnessClient client(
      {"--self-test-commands", "--fault", "main:observe_fullscreen_exit:no native window"});
  Json answer = client.call({{"op", "events"}});
  std::vector<std::string> warnings;
  for (const auto &e : answer["events"])
    if (e["event"] == "setup-warning") warnings.push_back(e["payload"]);
  EXPECT_THAT(warnings, ElementsAre(R"({"error":"no native window"})"));
  // The refused registration only leaves a warning event; the harness runs on and ends normally.
  EXPECT_EQ(client.shutdown(), 0);
}

TEST(HarnessStart, WithoutSelfTestCommandsNothingIsRegistered) {
  // Declared before the client so that it is destroyed after it, and the homes outlast the process
  // that writes into them.
  TempHomes homes;  // the application writes its log: not into the real home
  // The explicit empty list matters: the fixture's default client has the self-test commands
  // available, and this one must not.
  HarnessClient client(std::vector<std::string>{});
  // The two errors differ: an unregistered plain command is not found, while the facility command
  // is stopped by the permission check.
  EXPECT_EQ(client.invoke("echo").error, R"("Command echo not found")");
  // The application's permission authority grants the self-test facility nothing.
  EXPECT_EQ(client.invoke("plugin:selftest|ping").error,
            R"("Command plugin:selftest|ping not allowed by ACL")");
  EXPECT_EQ(client.shutdown(), 0);
}

TEST(HarnessStart, NoMainWindowMeansSetupSeesNone) {
  HarnessClient client({"--self-test-commands", "--no-main-window"});
  Json events = client.call({{"op", "events"}})["events"];
  // Guards the index below. Setup's event is the first one, so events[0] can be read without
  // searching by name.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["payload"], R"({"windows":[],"on_main":true})");
  EXPECT_EQ(client.shutdown(), 0);
}

}  // namespace
}  // namespace ostrel::testlib
