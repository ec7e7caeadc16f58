// The three command kinds in-process: where each runs, that async commands
// run side by side, the blocking pool's fixed failure text, and that every
// request is answered exactly once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include "../app_harness.hpp"
#include "../running_app.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/reply.hpp"

namespace ostrel::app_lib {
namespace {

using namespace std::chrono_literals;
using shell::Answer;
using shell::Json;

// Unwraps a success. Any other content gives a marker string, so a wrong kind of answer shows up
// as a failed comparison instead of a null dereference.
Json ok_value(const Answer &a) {
  if (auto *ok = std::get_if<Answer::Ok>(&a.content)) return ok->value;
  return Json("<not ok>");
}
// The same for errors, with its own marker.
Json error_value(const Answer &a) {
  if (auto *e = std::get_if<Answer::Error>(&a.content)) return e->value;
  return Json("<not an error>");
}

// Where the handler ran: on the main thread or not.
Reply where(Call &call) { return Answer::ok(call.app().on_main_thread() ? "main" : "task"); }
// Calls `where` from inside the coroutine body, so it reports the thread the task runs on, not the
// one that created it.
shell::Task<Reply> where_async(Call &call) { co_return where(call); }

// Each of two calls waits until both are inside the handler.
std::atomic<int> inside{0};
// Sleeps instead of awaiting, so it holds its thread and two calls can meet only on different
// threads. Were they run one after the other, the first would see a count of 1 until the 5 s
// deadline and answer false; the second would raise the count to 2 and answer true. The test
// therefore needs true from both.
shell::Task<Reply> rendezvous(Call &) {
  ++inside;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (inside.load() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  co_return Answer::ok(inside.load() >= 2);
}

// Binds `value` and doubles it on the blocking pool; `fail` makes the job throw.
shell::Task<Reply> doubled(Call &call) {
  // A value that doesn't bind ends the coroutine here with the binding error as its answer; the
  // job is then never made.
  auto value = OSTREL_CO_TRY(call.arg<std::uint32_t>("value"));
  auto fail_job = OSTREL_CO_TRY(call.optional_arg<bool>("fail")).value_or(false);
  // Taken before the job starts, so the job can compare its own thread with the one the coroutine
  // began on.
  auto task_thread = std::this_thread::get_id();
  auto job = call.blocking(
      [=]() -> Result<Json> {
        // This text must not reach the caller: the answer is the fixed text passed to `blocking`
        // below.
        if (fail_job) throw std::runtime_error("disk on fire");
        return Json{{"doubled", value * 2},
                    {"other_thread", std::this_thread::get_id() != task_thread}};
      },
      "Doubling task failed");
  co_return reply(co_await std::move(job));
}

// The co_return after the throw is never reached, but it makes this function a coroutine. Without
// it the exception would leave the plain call instead of ending a task.
shell::Task<Reply> throws(Call &) {
  throw std::runtime_error("body failed");
  co_return fail("unreachable");
}

// Blocking work of an async body, offloaded: what it throws ends the task.
shell::Task<Reply> offload_throws(Call &) {
  auto job = shell::offload([]() -> Reply { throw std::runtime_error("network down"); });
  co_return co_await std::move(job);
}

// A raw-body command: the bytes back, with the header's value appended.
shell::Task<Reply> raw_echo(Call &call) {
  RawRequest raw = call.raw();
  // Null when the payload is JSON, which is how a call with ordinary arguments gets refused on the
  // next line.
  const auto *bytes = std::get_if<shell::Bytes>(&raw.payload);
  if (bytes == nullptr) co_return fail("needs a byte body");
  shell::Bytes out = *bytes;
  if (const std::string *name = raw.headers.find("x-veltan-recipe-bundle-filename"))
    out.insert(out.end(), name->begin(), name->end());
  co_return reply_bytes(std::move(out));
}

// An error value that is an object, as the gateway commands answer.
shell::Task<Reply> object_error(Call &) {
  co_return Answer::error(Json{{"code", "gateway_http_503"}, {"message", "m"}, {"status", 503}});
}

// Passes the call on so that the answer can name the command.
Reply unbuilt(Call &call) { return not_available(call); }

// Sync rows hold plain functions, and the two async kinds hold functions returning a task; the
// index refuses a mismatch. `where_async` stands under both async kinds, so one body shows where
// each of them runs.
const Command kTable[] = {
    {"unbuilt_command", CommandKind::Sync, unbuilt},
    {"sync_where", CommandKind::Sync, where},
    {"async_where", CommandKind::Async, where_async},
    {"blocking_where", CommandKind::AsyncBlocking, where_async},
    {"rendezvous", CommandKind::Async, rendezvous},
    {"doubled", CommandKind::AsyncBlocking, doubled},
    {"throws_async", CommandKind::Async, throws},
    {"offload_throws", CommandKind::Async, offload_throws},
    {"raw_echo", CommandKind::Async, raw_echo},
    {"object_error", CommandKind::Async, object_error},
};

// Builds a request as the window labelled "main" would send it. The payload defaults to an empty
// object; a test that needs bytes replaces it afterwards.
shell::CommandRequest request(std::string command, Json args = Json::object()) {
  shell::CommandRequest r;
  r.command = std::move(command);
  r.payload = std::move(args);
  r.webview_label = "main";
  return r;
}

// Starts an app for each test with a handler that dispatches over kTable instead of the
// application's own commands.
class Kinds : public testing::Test {
 protected:
  static shell::Builder builder() {
    shell::Builder b;
    b.invoke_handler([](shell::App &app, shell::CommandRequest &r) {
      // Built on the first request and kept for later ones; the table it is built from is static
      // as well. The result of `dispatch` tells the shell whether the name was taken, and on false
      // the shell gives its own "not found" answer.
      static const CommandIndex index(kTable);
      return dispatch(index, app, r);
    });
    return b;
  }
  testlib::RunningApp running{builder(), testlib::test_config()};
};

TEST_F(Kinds, SyncRunsOnTheDeliveringThreadAsyncOnTasks) {
  EXPECT_EQ(ok_value(running.send(request("sync_where")).get()), "main");
  EXPECT_EQ(ok_value(running.send(request("async_where")).get()), "task");
  EXPECT_EQ(ok_value(running.send(request("blocking_where")).get()), "task");
}

TEST_F(Kinds, AsyncCommandsRunSideBySide) {
  // The counter is global. If the test were repeated in one process, a leftover 2 would let a lone
  // call through at once.
  inside = 0;
  // Both requests go out before either answer is awaited; waiting for the first straight away
  // would leave it alone until its deadline.
  auto first = running.send(request("rendezvous"));
  auto second = running.send(request("rendezvous"));
  EXPECT_EQ(ok_value(first.get()), true);
  EXPECT_EQ(ok_value(second.get()), true);
}

TEST_F(Kinds, BlockingWorkAndItsFailedText) {
  // 21 comes back as 42, and `other_thread` confirms that the job left the coroutine's thread.
  EXPECT_EQ(ok_value(running.send(request("doubled", {{"value", 21}})).get()),
            Json::parse(R"({"doubled":42,"other_thread":true})"));
  EXPECT_EQ(error_value(running.send(request("doubled", {{"value", 1}, {"fail", true}})).get()),
            "Doubling task failed");
  // An async command binds inside its task; a failure there is its answer.
  EXPECT_EQ(
      error_value(running.send(request("doubled", {{"value", -3}})).get()),
      "invalid args `value` for command `doubled`: invalid value: integer `-3`, expected u32");
}

TEST_F(Kinds, ABodyOfAnUnbuiltSubsystemSaysSoByName) {
  EXPECT_EQ(error_value(running.send(request("unbuilt_command")).get()),
            "unbuilt_command is not available in this build");
}

TEST_F(Kinds, AnAsyncBodyThatThrowsStillAnswersOnce) {
  // One throws in the body itself, the other in an offloaded job whose exception comes out of the
  // co_await. Both end the task without a reply, and the caller still gets one answer, the shell's
  // text for a dropped request.
  EXPECT_EQ(error_value(running.send(request("throws_async")).get()), shell::kDroppedAnswer);
  EXPECT_EQ(error_value(running.send(request("offload_throws")).get()), shell::kDroppedAnswer);
}

TEST_F(Kinds, RawBodiesBytesAndObjectErrors) {
  shell::CommandRequest r = request("raw_echo");
  r.payload = shell::Bytes{'z', 'i', 'p'};
  // The handler looks this header up in lower case, so finding it also shows that header names
  // match regardless of case.
  r.headers.add("X-Veltan-Recipe-Bundle-Filename", "a.zip");
  Answer echoed = running.send(std::move(r)).get();
  auto *raw = std::get_if<Answer::Raw>(&echoed.content);
  ASSERT_NE(raw, nullptr);
  // The body "zip" followed by the header value "a.zip".
  EXPECT_EQ(std::string(raw->bytes.begin(), raw->bytes.end()), "zipa.zip");
  EXPECT_EQ(error_value(running.send(request("raw_echo")).get()), "needs a byte body");
  EXPECT_EQ(error_value(running.send(request("object_error")).get()),
            Json::parse(R"({"code":"gateway_http_503","message":"m","status":503})"));
}

TEST_F(Kinds, UnknownNamesAreNotTaken) {
  // Calls `dispatch` directly on the main thread, to see its return value and the state it leaves
  // the responder in.
  bool taken = running.on_main([&] {
    static const CommandIndex index(kTable);
    shell::CommandRequest r = request("sync_wher");
    r.responder = shell::Responder([](Answer) {});
    bool handled = dispatch(index, running.app(), r);
    // A name that isn't taken must leave the request unanswered, so that the shell can still
    // answer it.
    EXPECT_TRUE(r.responder.pending());
    // Nobody else will answer this request, so the test settles it before it goes out of scope.
    r.responder.resolve(nullptr);
    return handled;
  });
  EXPECT_FALSE(taken);
  // The same name sent the whole way: the shell now supplies the answer.
  EXPECT_EQ(error_value(running.send(request("sync_wher")).get()), "Command sync_wher not found");
}

// Through the harness: a burst over all 65 names, each answered exactly once.
TEST(DispatchBurst, EveryRequestIsAnsweredOnce) {
  testlib::TempHomes homes;
  testlib::HarnessClient client{{}};
  std::set<std::int64_t> sent;
  for (int round = 0; round < 4; ++round) {
    for (const auto &command : application_commands().commands()) {
      if (command.name == "stop_all_workbench_sidecars") continue;  // the only one with effects
      // Each command gets an empty object. Those with required arguments fail to bind, which is an
      // answer like any other here; what counts is that one arrives.
      sent.insert(
          client.send({{"op", "invoke"}, {"command", command.name}, {"args", Json::object()}}));
    }
  }
  // Waiting starts after the last send, so the requests overlap: 64 names in 4 rounds make 256 of
  // them.
  for (auto id : sent) {
    Json answer = client.wait(id);
    EXPECT_FALSE(answer.contains("protocol_error")) << answer.dump();
  }
  auto arrivals = client.arrivals();
  // A multiset keeps repeated ids, which a set would hide. The size shows a surplus or a
  // shortfall, and the count per id shows which request was answered twice or not at all.
  std::multiset<std::int64_t> arrived(arrivals.begin(), arrivals.end());
  EXPECT_EQ(arrived.size(), sent.size());
  for (auto id : sent) EXPECT_EQ(arrived.count(id), 1u) << id;
}

}  // namespace
}  // namespace ostrel::app_lib
