// The server commands and the sign-in identity calls against the fake server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "bootstrap_fixture.hpp"
#include "server/identity_calls.hpp"
#include "server/server_commands.hpp"
#include "support/json/json.hpp"

namespace ostrel::testing_server {
namespace {

using namespace veltan_server;
using BootstrapCommandsTest = FakeServerTest;

// Gives the keys in the order the value itself iterates them, so a comparison with a literal list
// checks order as well as presence. The expected lists are not alphabetical, so a value type that
// sorts its keys would fail them.
std::vector<std::string> keys_of(const support::json::Value &v) {
  std::vector<std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) out.push_back(it.key());
  return out;
}

// The answer and the cached connection must stay in step: rendering the cache with
// bootstrap_connection_json has to give the same JSON the caller received, workspace roots
// included.
TEST_F(BootstrapCommandsTest, BootstrapAnswersTheRecordInOrderAndCachesIt) {
  auto answer = shell::run_inline(veltan_server_bootstrap(host(), "acct-1", std::nullopt));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(keys_of(*answer),
            (std::vector<std::string>{"protocolVersion", "profile", "roundtableWorkspaceRoots",
                                      "location", "server", "kernel", "readiness"}));
  EXPECT_EQ(keys_of((*answer)["profile"]),
            (std::vector<std::string>{"id", "environment", "accountId", "generation"}));
  EXPECT_EQ(keys_of((*answer)["server"]),
            (std::vector<std::string>{"baseUrl", "headers", "instanceId", "pid", "version"}));
  EXPECT_EQ((*answer)["roundtableWorkspaceRoots"][0],
            (profile() / "roundtable-workspaces").string());
  EXPECT_EQ((*answer)["profile"]["id"], veltan_server::profile_key("acct-1"));

  // The command has returned by now, so taking this lock cannot block it. The guard ends with the
  // test body, before TearDown locks the same cache to reset it.
  auto cache = credential_connection().lock();
  ASSERT_TRUE(cache->has_value());
  EXPECT_EQ((*cache)->home, home());
  EXPECT_EQ(bootstrap_connection_json((*cache)->connection), *answer);
}

// The refused ids are an empty one, one of 201 characters, and ones holding a slash, a backslash
// or a NUL. The explicit length 3 keeps the NUL and the "b" after it; without it the string would
// stop at "a" and be an ordinary id.
TEST_F(BootstrapCommandsTest, InvalidAccountIsRefusedBeforeAnyProgramRuns) {
  for (const std::string &id : {std::string(), std::string(201, 'a'), std::string("a/b"),
                                std::string("a\\b"), std::string("a\0b", 3)}) {
    // The braced list is built in full before the loop body starts, so all four commands have
    // already run with this id when the first answer is checked.
    for (auto answer : {shell::run_inline(veltan_server_bootstrap(host(), id, std::nullopt)),
                        shell::run_inline(veltan_server_business_connection(host(), id)),
                        shell::run_inline(veltan_server_retry_engine(host(), id)),
                        shell::run_inline(veltan_server_logout(host(), id))}) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), "Invalid Ostrel account");
    }
  }
  // An absent call log reads as no calls, so this also holds when no process ever created the
  // file. The missing logs folder shows that a refused id leaves no start-up record either.
  EXPECT_TRUE(calls("bootstrap").empty());
  EXPECT_FALSE(fs::exists(home() / "logs"));
}

// Each case starts from a fresh host() so that one override is in force at a time. A resource
// failure is replaced by a fixed message ("no bundle" does not reach the caller), while a
// server_home failure passes through word for word.
TEST_F(BootstrapCommandsTest, HostFailuresBeforeTheWorker) {
  auto h = host();
  h.resource_dir = []() -> Result<fs::path> { return fail("no bundle"); };
  EXPECT_EQ(shell::run_inline(veltan_server_bootstrap(h, "acct-1", std::nullopt)).error(),
            "Cannot locate packaged Ostrel resources");
  h = host();
  h.server_home = []() -> Result<fs::path> {
    return fail("Ostrel data directory must be absolute");
  };
  EXPECT_EQ(shell::run_inline(veltan_server_bootstrap(h, "acct-1", std::nullopt)).error(),
            "Ostrel data directory must be absolute");
  h = host();
  // An exception from the worker comes back as an ordinary error instead of leaving the command.
  // This case has to be last: it poisons the process-wide lifecycle lock, and a later bootstrap in
  // this test would get the lock's error. SetUp clears the poison for the next test.
  h.worker = [](const BootstrapRequest &, const BootstrapSettings &,
                const std::atomic<bool> *) -> Result<BootstrapConnection> {
    throw std::runtime_error("the worker crashed");
  };
  EXPECT_EQ(shell::run_inline(veltan_server_bootstrap(h, "acct-1", std::nullopt)).error(),
            "Ostrel Server bootstrap worker failed");
  EXPECT_TRUE(calls("bootstrap").empty());
  // It failed holding LIFECYCLE_LOCK: the lock is left poisoned.
  EXPECT_EQ(shell::run_inline(veltan_server_bootstrap(host(), "acct-1", std::nullopt)).error(),
            "update_server_unavailable");
}

// The refusal comes before any launch and is not a start-up failure, so neither the call log nor
// the start-up records gain an entry.
TEST_F(BootstrapCommandsTest, UpdateBusyStartsNothingAndRecordsNothing) {
  std::atomic<bool> stopping{true};
  auto h = host();
  h.services_stopping = &stopping;
  EXPECT_EQ(shell::run_inline(veltan_server_bootstrap(h, "acct-1", std::nullopt)).error(),
            "update_busy");
  EXPECT_TRUE(calls("bootstrap").empty());
  EXPECT_TRUE(startup_records().empty());
  // The host holds a pointer to the flag, so the same h sees the change and now starts normally;
  // the refusal left nothing behind that blocks a later attempt.
  stopping = false;
  EXPECT_TRUE(shell::run_inline(veltan_server_bootstrap(h, "acct-1", std::nullopt)));
}

TEST_F(BootstrapCommandsTest, WaitsWhileTheLifecycleLockIsHeld) {
  // An update install or a proxy save holds the lock: the bootstrap waits.
  auto guard = lifecycle_lock().lock();
  // Stays empty until the thread fills it, and is read after join(), which orders the thread's
  // write before the read.
  std::optional<Result<support::json::Value>> answer;
  std::thread waiter([&] {
    answer.emplace(shell::run_inline(veltan_server_bootstrap(host(), "acct-1", std::nullopt)));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // This must be an EXPECT: an ASSERT would return from the test with the thread still joinable,
  // and destroying such a thread terminates the process.
  EXPECT_TRUE(calls("bootstrap").empty());
  // The guard has to be released before the join; the other way round, the waiter would wait for
  // the lock and this thread for the waiter.
  guard.unlock();
  waiter.join();
  ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "no answer");
  EXPECT_EQ(calls("bootstrap").size(), 1u);
}

TEST_F(BootstrapCommandsTest, PoisonedLifecycleLockIsUpdateServerUnavailable) {
  // The exception unwinds through the live guard, which is what marks the lock as poisoned; an
  // ordinary release would not. The empty handler keeps the exception from failing the test
  // itself.
  try {
    auto guard = lifecycle_lock().lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error &) {
  }
  EXPECT_EQ(shell::run_inline(veltan_server_bootstrap(host(), "acct-1", std::nullopt)).error(),
            "update_server_unavailable");
  EXPECT_TRUE(calls("bootstrap").empty());
}

// Both calls meet the same record, whose plugin is still "activating" and which carries an error.
// The business connection returns it as it is, while the bootstrap turns the record's readiness
// error into its own error.
TEST_F(BootstrapCommandsTest, BusinessConnectionSkipsTheReadinessCheck) {
  set_scenario(
      {{"recordOverrides",
        {{"readiness", {{"plugin", "activating"}, {"error", "PLUGIN_READINESS_TIMEOUT"}}}}}});
  auto business = shell::run_inline(veltan_server_business_connection(host(), "acct-1"));
  ASSERT_TRUE(business) << business.error();
  EXPECT_EQ((*business)["readiness"]["plugin"], "activating");
  EXPECT_EQ(shell::run_inline(veltan_server_bootstrap(host(), "acct-1", std::nullopt)).error(),
            "PLUGIN_READINESS_TIMEOUT");
}

// A successful retry sends one restart request with the server's credentials and writes no
// start-up record. The failing replies in the table below each write one.
TEST_F(BootstrapCommandsTest, RetryEngineAnswersTheRestartedRecordWithoutRoots) {
  auto answer = shell::run_inline(veltan_server_retry_engine(host(), "acct-1"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->contains("roundtableWorkspaceRoots"));
  EXPECT_EQ((*answer)["profile"]["accountId"], "acct-1");
  auto restarts = requests("POST", "/veltan-server/v1/engine/restart");
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_EQ(restarts[0]["auth"], "server");
  EXPECT_TRUE(startup_records().empty());
}

// One scripted reply to the restart request and its two results: `error` is what the caller gets,
// `record_code` is what the start-up record keeps. They differ when the caller's error is a
// sentence, since the record then holds a code.
struct RetryCase {
  const char *name;
  Json route;
  std::string error;
  std::string record_code;
};

class RetryEngineTest : public FakeServerTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryEngineTest, MapsTheReplyAndRecordsIt) {
  // Routes are keyed by method and path with one space between; the parameter supplies the whole
  // scripted reply.
  set_scenario({{"routes", {{"POST /veltan-server/v1/engine/restart", GetParam().route}}}});
  auto answer = shell::run_inline(veltan_server_retry_engine(host(), "acct-1"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), GetParam().error);
  auto records = startup_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["stage"], "engine-retry");
  EXPECT_EQ(records[0]["code"], GetParam().record_code);
}

// Builds a complete record for acct-1, so that a case can spoil one part and fail for that part
// alone.
Json record_with(const Json &patch) {
  Json r = {{"protocolVersion", 1},
            {"profile",
             {{"id", "p"}, {"environment", "prod"}, {"accountId", "acct-1"}, {"generation", "2"}}},
            {"location", Json::object()},
            {"server",
             {{"baseUrl", "http://127.0.0.1:4100/"},
              {"headers", {{"authorization", "a"}}},
              {"instanceId", "s"},
              {"pid", 1}}},
            {"kernel",
             {{"baseUrl", "http://127.0.0.1:4100/"},
              {"headers", {{"authorization", "a"}}},
              {"instanceId", "k"},
              {"pid", 1},
              {"version", "2.2.7"}}},
            {"readiness", {{"native", "ready"}, {"location", "ready"}, {"plugin", "active"}}}};
  // A merge patch goes into nested objects: {"profile": {"accountId": "x"}} changes the account
  // and keeps the id, environment and generation. A null in the patch would remove the key.
  r.merge_patch(patch);
  return r;
}

// The status decides how a body is treated. The same 6 MiB body gives KERNEL_START_FAILED with a
// 503, but "Invalid Ostrel retry response" with a 200, where a record was due. A code in an error
// reply is passed on if known, as KERNEL_EXITED is, and otherwise becomes KERNEL_START_FAILED. The
// suffixes become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, RetryEngineTest,
    ::testing::Values(
        RetryCase{"KnownCode",
                  {{"status", 503}, {"body", {{"error", {{"code", "KERNEL_EXITED"}}}}}},
                  "KERNEL_EXITED",
                  "KERNEL_EXITED"},
        RetryCase{"UnknownCode",
                  {{"status", 500}, {"body", {{"error", {{"code", "NOPE"}}}}}},
                  "KERNEL_START_FAILED",
                  "KERNEL_START_FAILED"},
        RetryCase{"NotJsonError",
                  {{"status", 500}, {"rawBody", "boom"}},
                  "KERNEL_START_FAILED",
                  "KERNEL_START_FAILED"},
        RetryCase{"OversizedError", oversized_reply(503), "KERNEL_START_FAILED",
                  "KERNEL_START_FAILED"},
        RetryCase{"OversizedRecord", oversized_reply(200), "Invalid Ostrel retry response",
                  "SERVER_START_FAILED"},
        RetryCase{"NotARecord",
                  {{"status", 200}, {"body", {{"ok", true}}}},
                  "Invalid Ostrel retry response",
                  "SERVER_START_FAILED"},
        RetryCase{"OtherAccount",
                  {{"status", 200}, {"body", record_with({{"profile", {{"accountId", "x"}}}})}},
                  "Invalid Ostrel retry connection",
                  "SERVER_START_FAILED"},
        RetryCase{"NotReady",
                  {{"status", 200},
                   {"body",
                    record_with({{"readiness", {{"plugin", "x"}, {"error", "KERNEL_STOPPED"}}}})}},
                  "KERNEL_STOPPED",
                  "KERNEL_STOPPED"}),
    [](const auto &info) { return std::string(info.param.name); });

// No bootstrap comes first and SetUp emptied the connection cache, so the command has to obtain a
// server connection by itself before it can send the DELETE.
TEST_F(BootstrapCommandsTest, LogoutDeletesTheIdentity) {
  auto answer = shell::run_inline(veltan_server_logout(host(), "acct-1"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  auto deletes = requests("DELETE", "/veltan-server/v1/identity");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0]["auth"], "server");

  // Replaces the whole scenario during the test, so the second logout meets a 401. The caller gets
  // a fixed sentence without the status.
  set_scenario({{"routes", {{"DELETE /veltan-server/v1/identity", {{"status", 401}}}}}});
  EXPECT_EQ(shell::run_inline(veltan_server_logout(host(), "acct-1")).error(),
            "Ostrel could not clear this login");
}

TEST_F(BootstrapCommandsTest, ImportSendsTheSessionUnchanged) {
  Json session = Json::parse(
      R"({"environment":"prod","accountId":"acct-1","session":{"b":1,"a":[true,null]}})");
  // The dump and parse carry the session from the test's JSON type to the one the command takes.
  auto answer = shell::run_inline(
      veltan_server_import_session(host(), support::json::Value::parse(session.dump())));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  auto posts = requests("POST", "/veltan-server/v1/identity");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["auth"], "server");
  EXPECT_EQ(posts[0]["contentType"], "application/json");
  // Compares parsed values, so key order and spacing are free to differ, but the nested array with
  // its null must arrive intact.
  EXPECT_EQ(Json::parse(posts[0]["body"].get<std::string>()), session);

  set_scenario({{"routes", {{"POST /veltan-server/v1/identity", {{"status", 422}}}}}});
  EXPECT_EQ(shell::run_inline(
                veltan_server_import_session(host(), support::json::Value::parse(session.dump())))
                .error(),
            "Ostrel could not validate and save this login");
}

// Neither call reads the reply's body, so its size cannot turn an answer into
// an unreachable server.
TEST_F(BootstrapCommandsTest, IdentityCallsGoByTheStatusWhateverTheBodySize) {
  const auto session =
      support::json::Value::parse(R"({"environment":"prod","accountId":"acct-1"})");
  // Success is not tied to one status: the logout is answered with 200 and the import with 201,
  // and both must count as done.
  set_scenario({{"routes",
                 {{"DELETE /veltan-server/v1/identity", oversized_reply(200)},
                  {"POST /veltan-server/v1/identity", oversized_reply(201)}}}});
  auto logout = shell::run_inline(veltan_server_logout(host(), "acct-1"));
  ASSERT_TRUE(logout) << logout.error();
  EXPECT_TRUE(logout->is_null());
  auto imported = shell::run_inline(veltan_server_import_session(host(), session));
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_TRUE(imported->is_null());

  set_scenario({{"routes",
                 {{"DELETE /veltan-server/v1/identity", oversized_reply(401)},
                  {"POST /veltan-server/v1/identity", oversized_reply(422)}}}});
  EXPECT_EQ(shell::run_inline(veltan_server_logout(host(), "acct-1")).error(),
            "Ostrel could not clear this login");
  EXPECT_EQ(shell::run_inline(veltan_server_import_session(host(), session)).error(),
            "Ostrel could not validate and save this login");
  // Two of each means one per scenario: neither the large bodies nor the refusals made a command
  // send its request again.
  EXPECT_EQ(requests("DELETE", "/veltan-server/v1/identity").size(), 2u);
  EXPECT_EQ(requests("POST", "/veltan-server/v1/identity").size(), 2u);
}

// A missing environment counts as a mismatch, and an accountId of 5 counts as missing because it
// is not a string. A session that is a bare string is reported as lacking an account, not as a
// mismatch. An id that is present but malformed, such as "a/b", gets the same error as in the
// other commands.
TEST_F(BootstrapCommandsTest, ImportChecksTheSessionBeforeStartingAnything) {
  struct Case {
    const char *session;
    const char *error;
  };
  const Case cases[] = {
      {R"({"environment":"dev","accountId":"acct-1"})", "Ostrel identity environment mismatch"},
      {R"({"accountId":"acct-1"})", "Ostrel identity environment mismatch"},
      {R"({"environment":"prod","accountId":5})", "Missing Ostrel account"},
      {R"({"environment":"prod"})", "Missing Ostrel account"},
      {R"("just text")", "Missing Ostrel account"},
      {R"({"environment":"prod","accountId":"a/b"})", "Invalid Ostrel account"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(shell::run_inline(
                  veltan_server_import_session(host(), support::json::Value::parse(c.session)))
                  .error(),
              c.error)
        << c.session;
  // The checks need nothing from the server, so a bad session costs neither a launch nor a
  // request.
  EXPECT_TRUE(calls("bootstrap").empty());
  EXPECT_TRUE(calls("request").empty());
}

}  // namespace
}  // namespace ostrel::testing_server
