// The application core in-process, on the headless backend without the socket:
// request routing, hooks, the main thread and the exit sequence.

#include "shell/app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/running_app.hpp"
#include "shell/headless/headless_backend.hpp"

namespace ostrel::shell {
namespace {

using namespace std::chrono_literals;
using headless::HeadlessBackend;

// Drives the application core through requests, hooks, window events and exit, and compares what
// comes back with exact expectations. Tests that need a live loop hand a Builder to RunningApp,
// which runs the application on another thread. From the test's own thread, invoke() sends what
// request() built and waits for the Answer, while on_main() runs a step on the application's
// thread. Handlers and checks thus sit on different threads, so shared records need a lock, an
// atomic or a wait before they are read. Tests of a failing start or a refused registration call
// build() themselves.
WindowConfig window_config(std::string label) {
  WindowConfig config;
  config.label = std::move(label);
  config.url = "index.html";
  return config;
}

AppConfig config_with_main() {
  AppConfig config;
  config.identifier = "com.ostrel.test";
  config.windows.push_back(window_config("main"));
  return config;
}

// Runs an application on its own thread, which becomes its main thread; ready
// once its start has run.
class RunningApp : public testlib::RunningApp {
 public:
  explicit RunningApp(Builder builder, AppConfig config = config_with_main(),
                      RunEventHandler on_run = {})
      : testlib::RunningApp(std::move(builder), std::move(config), std::move(on_run)) {
    on_main([] { return 0; });  // start() has run once the queue serves
  }

  // Delivers a request as the backend does and waits for its answer.
  Answer invoke(CommandRequest request, std::chrono::seconds timeout = 10s) {
    auto future = send(std::move(request));
    // A request that is never answered would block get() for good. The throw turns that into a
    // failed test after the timeout.
    if (future.wait_for(timeout) != std::future_status::ready)
      throw std::runtime_error("no answer");
    return future.get();
  }
};

CommandRequest request(std::string command, std::string label = "main",
                       Origin origin = Origin::local()) {
  CommandRequest r;
  r.command = std::move(command);
  r.webview_label = std::move(label);
  r.origin = std::move(origin);
  return r;
}

// For an Ok answer this returns a marker with the JSON instead of throwing, so a failed comparison
// shows what really arrived. The error value has to be a JSON string: get<std::string>() throws on
// an object.
std::string error_text(const Answer &a) {
  if (!a.is_error()) return "<not an error: " + std::get<Answer::Ok>(a.content).value.dump() + ">";
  return std::get<Answer::Error>(a.content).value.get<std::string>();
}

TEST(AppRouting, CommandsFacilitiesAndThePermissionJudge) {
  Builder builder;
  builder
      .invoke_handler([](App &, CommandRequest &r) {
        // Returning false declines the command, and the shell then answers "not found". The
        // comparison is exact, so "Echo" and "echo " are both declined.
        if (r.command != "echo") return false;
        r.responder.resolve("echoed");
        return true;
      })
      .facility(
          Facility{"f", [](App &, const std::string &cmd, CommandRequest &r, const Json &scopes) {
                     if (cmd != "ping") return false;
                     // Answers with the scopes it was given, so the expected {"allow":["x"]}
                     // proves that the judge's scope reaches the facility.
                     r.responder.resolve(scopes);
                     return true;
                   }});
  AppConfig config = config_with_main();
  // Grants "plugin:f|ping" to local "main" only, with a scope.
  config.judge = [](const std::string &key, const std::string &label, const Origin &origin) {
    // The test is on the prefix alone, so plugin:g|ping and plugin:f from local "main" pass the
    // judge as well and fail later as "not found". From "meeting-1" the same plugin:f stops here
    // and gets the ACL text instead.
    bool allowed = origin.is_local() && label == "main" && key.starts_with("plugin:");
    return Verdict{allowed, Json{{"allow", Json::array({"x"})}}};
  };
  RunningApp running(std::move(builder), config);

  struct Case {
    const char *command;
    const char *label;
    // The URL of a remote origin; nullopt stands for a local page.
    std::optional<std::string> remote;
    std::string expected;  // the error text, or "ok:<json>"
  };
  // The two error texts show how far a request got. "nope" from a remote origin is "not allowed"
  // rather than "not found", so the origin is checked before the command is looked up. "echo" from
  // "meeting-1" succeeds although the judge above would refuse that label, so its verdict does not
  // decide local application commands.
  const Case cases[] = {
      {"echo", "main", std::nullopt, "ok:\"echoed\""},
      {"echo", "meeting-1", std::nullopt, "ok:\"echoed\""},  // app commands: no window test
      {"Echo", "main", std::nullopt, "Command Echo not found"},
      {"echo ", "main", std::nullopt, "Command echo  not found"},
      {"echo", "main", "https://evil.example/", "Command echo not allowed by ACL"},
      {"nope", "main", "null", "Command nope not allowed by ACL"},
      {"plugin:f|ping", "main", std::nullopt, "ok:{\"allow\":[\"x\"]}"},
      {"plugin:f|ping", "meeting-1", std::nullopt, "Command plugin:f|ping not allowed by ACL"},
      {"plugin:f|ping", "main", "https://evil.example/",
       "Command plugin:f|ping not allowed by ACL"},
      {"plugin:f|other", "main", std::nullopt, "Command plugin:f|other not found"},
      {"plugin:g|ping", "main", std::nullopt, "Command plugin:g|ping not found"},
      {"plugin:f", "main", std::nullopt, "Command plugin:f not found"},  // allowed, but no command
      {"plugin:f", "meeting-1", std::nullopt, "Command plugin:f not allowed by ACL"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.label);
    Answer a = running.invoke(
        request(c.command, c.label, c.remote ? Origin::remote(*c.remote) : Origin::local()));
    if (c.expected.starts_with("ok:")) {
      // Stops here on an error answer, because std::get on the wrong alternative in the next check
      // would throw.
      ASSERT_FALSE(a.is_error()) << error_text(a);
      EXPECT_EQ("ok:" + std::get<Answer::Ok>(a.content).value.dump(), c.expected);
    } else {
      EXPECT_EQ(error_text(a), c.expected);
    }
  }
}

TEST(AppRouting, DefaultJudgeAllowsOnlyLocalPages) {
  Builder builder;
  // This facility accepts whatever command it gets, so a refusal below can come only from the
  // judge, which is left at its default.
  builder.facility(Facility{"f", [](App &, const std::string &, CommandRequest &r, const Json &) {
                              r.responder.resolve(true);
                              return true;
                            }});
  RunningApp running(std::move(builder));
  EXPECT_FALSE(running.invoke(request("plugin:f|x")).is_error());
  EXPECT_EQ(error_text(running.invoke(request("plugin:f|x", "main", Origin::remote("https://a/")))),
            "Command plugin:f|x not allowed by ACL");
}

TEST(AppRouting, EveryRequestIsAnsweredOnce) {
  Builder builder;
  builder.invoke_handler([](App &app, CommandRequest &r) {
    // The exception must not end the main loop, and its text does not reach the page: the caller
    // sees kDroppedAnswer, just as for "forgets", where the handler claims the command but leaves
    // the responder unanswered.
    if (r.command == "throws") throw std::runtime_error("body failed");
    if (r.command == "forgets") return true;
    if (r.command == "answers-then-declines") {
      r.responder.resolve(1);
      return false;  // the shell must not answer again
    }
    if (r.command == "async") {
      // The request has to outlive this call, so it moves to the heap, and the shared pointer
      // keeps the lambda copyable. The moved-from responder owes no answer, so leaving the handler
      // does not send a dropped-answer error.
      auto owned = std::make_shared<CommandRequest>(std::move(r));
      app.runtime().spawn([owned] { owned->responder.resolve(owned->command); });
      return true;
    }
    return false;
  });
  RunningApp running(std::move(builder));
  EXPECT_EQ(error_text(running.invoke(request("throws"))), kDroppedAnswer);
  EXPECT_EQ(error_text(running.invoke(request("forgets"))), kDroppedAnswer);
  Answer declined = running.invoke(request("answers-then-declines"));
  EXPECT_EQ(std::get<Answer::Ok>(declined.content).value, 1);
  Answer async = running.invoke(request("async"));
  EXPECT_EQ(std::get<Answer::Ok>(async.content).value, "async");
}

// Filled in by setup on the main thread and read by the test's thread. That is in order because
// RunningApp's constructor waits until start has run.
struct SetupSeen {
  std::vector<std::string> windows;
  bool on_main = false;
};

TEST(AppStart, SetupRunsOnTheMainThreadAfterTheConfiguredWindows) {
  Builder builder;
  builder.manage<SetupSeen>().setup([](App &app) -> Status {
    auto &seen = app.state<SetupSeen>();
    // Taken while setup runs; finding "main" in it shows that the configured windows are created
    // before setup is called.
    seen.windows = app.webview_windows();
    seen.on_main = app.on_main_thread();
    app.manage<int>(5);  // state registered in setup is there for the first command
    return ok();
  });
  RunningApp running(std::move(builder));
  EXPECT_THAT(running.app().state<SetupSeen>().windows, testing::ElementsAre("main"));
  EXPECT_TRUE(running.app().state<SetupSeen>().on_main);
  EXPECT_EQ(running.app().state<int>(), 5);
}

TEST(AppStart, FailingSetupEndsTheRunWithStatusOne) {
  Builder builder;
  builder.setup([](App &) -> Status { return fail("log facility refused"); });
  auto backend = std::make_shared<HeadlessBackend>();
  auto app = builder.build(config_with_main(), backend);
  ASSERT_TRUE(app.ok());
  testing::internal::CaptureStderr();
  // Runs on the test's own thread: with setup failing, run() returns instead of serving a loop.
  // The capture has to start before this call to catch the message.
  int code = (*app)->run({});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to setup app: log facility refused\n");
  EXPECT_EQ(code, 1);
}

// Byte arrays come in the compact form only to an invoke handler that asked
// for it, and never to a facility.
TEST(AppBuild, CompactByteArraysForTheApplicationsCommandsOnly) {
  Builder plain;
  RunningApp general(std::move(plain));
  EXPECT_FALSE(general.app().payload_options("save_drive_file").compact_byte_arrays);

  Builder asked;
  asked.compact_byte_arrays();
  RunningApp compact(std::move(asked));
  EXPECT_TRUE(compact.app().payload_options("save_drive_file").compact_byte_arrays);
  // Facility commands are told apart by the prefix "plugin:" with its colon. "plugin_like_name"
  // shares the first letters but has no colon, so it counts as an application command and gets the
  // compact form.
  EXPECT_FALSE(compact.app().payload_options("plugin:store|set").compact_byte_arrays);
  EXPECT_TRUE(compact.app().payload_options("plugin_like_name").compact_byte_arrays);
}

TEST(AppBuild, RefusesDuplicateRegistrations) {
  auto handler = [](App &, const std::string &, const SchemeRequest &) { return SchemeResponse{}; };
  {
    Builder builder;
    // Registering the same name twice raises nothing in the chained calls. The clash comes out as
    // the error of build(), so a caller has to check that result.
    builder.register_scheme("s", handler).register_scheme("s", handler);
    auto built = builder.build(config_with_main(), std::make_shared<HeadlessBackend>());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "scheme s registered twice");
  }
  {
    Builder builder;
    auto f = [](App &, const std::string &, CommandRequest &, const Json &) { return false; };
    builder.facility(Facility{"log", f}).facility(Facility{"log", f});
    auto built = builder.build(config_with_main(), std::make_shared<HeadlessBackend>());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "plugin log is already registered");
  }
}

TEST(AppMainThread, RunsAtOnceOnMainQueuesElsewhereFailsWhenFaultedOrStopped) {
  // Braces are needed here: with parentheses, RunningApp running(Builder()) would declare a
  // function.
  RunningApp running{Builder()};
  // On the main thread: runs before run_on_main_thread returns.
  bool ran_inline = running.on_main([&] {
    bool ran = false;
    auto status = running.app().run_on_main_thread([&] { ran = true; });
    // Read straight after the call: had the task been queued instead, ran would still be false at
    // this point.
    return status.ok() && ran;
  });
  EXPECT_TRUE(ran_inline);
  // From another thread: queued, and it runs on the main thread.
  std::promise<bool> where;
  ASSERT_TRUE(
      running.app().run_on_main_thread([&] { where.set_value(running.app().on_main_thread()); }));
  // Waiting here also keeps the promise alive until the queued task, which holds it by reference,
  // has set it.
  EXPECT_TRUE(where.get_future().get());
  // A posting failure is reported with its text.
  ASSERT_TRUE(running.backend().set_fault("", "post", "main queue is full").ok());
  EXPECT_EQ(running.app().run_on_main_thread([] {}).error(), "main queue is full");
  // The fault stays in force until it is cleared, and the steps below need posting to work again.
  ASSERT_TRUE(running.backend().set_fault("", "post", std::nullopt).ok());
  // Once the loop has stopped.
  running.on_main([&] { running.app().exit(4); });
  // Waiting for the exit code makes sure the loop has ended before the next post, which could
  // otherwise still be accepted.
  EXPECT_EQ(running.exit_code(5000ms), 4);
  EXPECT_EQ(running.app().run_on_main_thread([] {}).error(), "the event loop has stopped");
}

// An event log shared by the handler on the main thread and the test's thread. get() returns a
// copy made under the lock, so a matcher can walk it while events are still being added.
struct Kinds {
  std::mutex m;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard l(m);
    seen.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard l(m);
    return seen;
  }
};

TEST(AppWindows, CloseRequestPreventedOrDestroyingDropsResources) {
  auto kinds = std::make_shared<Kinds>();
  Builder builder;
  builder.on_window_event([kinds](App &, Window &w, const WindowEvent &e) {
    if (e.kind() == WindowEventKind::CloseRequested) {
      kinds->add("close:" + w.label());
      // Vetoes the close of "main" only; "meeting-1" goes on to be destroyed. The log therefore
      // holds a "destroyed" entry for "meeting-1" and none for "main".
      if (w.label() == "main") e.prevent_close();
    }
    if (e.kind() == WindowEventKind::Destroyed) kinds->add("destroyed:" + w.label());
  });
  RunningApp running(std::move(builder));
  ASSERT_TRUE(running.on_main(
      [&] { return running.app().create_window(window_config("meeting-1")).ok(); }));
  // Held across the close on purpose: the test can still ask the old table for its size once the
  // window is gone, and a new table cannot end up at the same address, which keeps the inequality
  // below meaningful.
  auto table = running.app().resources("meeting-1");
  table->add(std::make_shared<int>(1));

  // The result is true when the handler prevented the close and false when the window was let go.
  EXPECT_TRUE(running.on_main([&] { return *running.backend().request_close("main"); }));
  EXPECT_FALSE(running.on_main([&] { return *running.backend().request_close("meeting-1"); }));
  EXPECT_THAT(kinds->get(),
              testing::ElementsAre("close:main", "close:meeting-1", "destroyed:meeting-1"));
  EXPECT_NE(running.app().get_webview_window("main"), nullptr);
  EXPECT_EQ(running.app().get_webview_window("meeting-1"), nullptr);
  EXPECT_EQ(table->size(), 0u);                            // dropped with its window
  EXPECT_NE(running.app().resources("meeting-1"), table);  // a new window starts afresh
}

TEST(AppExit, ExitRequestMayBePreventedThenExitEndsTheLoop) {
  auto kinds = std::make_shared<Kinds>();
  auto prevent = std::make_shared<std::atomic<bool>>(true);
  RunningApp running(Builder(), config_with_main(), [kinds, prevent](App &, const RunEvent &e) {
    switch (e.kind()) {
      case RunEventKind::ExitRequested:
        kinds->add("exit-requested");
        // The flag is atomic because the test's thread clears it while this handler runs on the
        // main thread.
        if (*prevent) e.prevent_exit();
        break;
      case RunEventKind::Exit:
        kinds->add("exit");
        break;
      case RunEventKind::Reopen:
        kinds->add("reopen");
        break;
    }
  });
  // False means the request was prevented. The next check gives the loop 50 ms to end and expects
  // no exit code, and the reopen event then shows that it still serves.
  EXPECT_FALSE(running.on_main([&] { return running.app().request_exit(0); }));
  EXPECT_FALSE(running.exit_code(50ms));
  running.on_main([&] { running.app().deliver_run_event(RunEvent::reopen()); });
  *prevent = false;
  // With the veto lifted the same call returns true, and the status passed here, 7, becomes the
  // exit code. The prevented request leaves no trace of its 0, and "exit" is logged once, after
  // the second "exit-requested".
  EXPECT_TRUE(running.on_main([&] { return running.app().request_exit(7); }));
  EXPECT_EQ(running.exit_code(5000ms), 7);
  EXPECT_THAT(kinds->get(),
              testing::ElementsAre("exit-requested", "reopen", "exit-requested", "exit"));
}

}  // namespace
}  // namespace ostrel::shell
