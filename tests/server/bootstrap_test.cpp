// The bootstrap run against the fake local server.
#include "server/bootstrap.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "bootstrap_fixture.hpp"
#include "support/json.hpp"

namespace ostrel::testing_server {
namespace {

using ::testing::ElementsAre;
using veltan_server::run_bootstrap;

using BootstrapTest = FakeServerTest;

// Runs run_bootstrap against a fake server program and checks both sides of the run: what the
// child received, read back from its call log, and what the host returned or wrote to its startup
// records. A test that needs special behaviour sets a scenario before the run, and the scenario
// decides the child's output, exit, delay or pipe handling. Logs and records add up within a test,
// so the tests that run more than once count entries or index them in run order.
TEST_F(BootstrapTest, ChildGetsExactArgvEnvironmentAndDescriptors) {
  ::setenv("VELTAN_HOME", "/foreign/home", 1);
  ::setenv("VELTAN_SERVER_HOME", "/foreign/server", 1);
  ::setenv("OSTREL_BOOTSTRAP_TEST_MARKER", "inherited", 1);
  auto settings = this->settings();
  settings.endpoints.llm_gateway = "https://llm.veltan.example//";
  auto result = run_bootstrap(request(), settings);
  ::unsetenv("VELTAN_HOME");
  ::unsetenv("VELTAN_SERVER_HOME");
  ::unsetenv("OSTREL_BOOTSTRAP_TEST_MARKER");
  // Checked only after the three unsetenv calls, because a failed ASSERT leaves the test at once
  // and the variables would stay set for later tests in the same process.
  ASSERT_TRUE(result) << result.error();

  auto boot = calls("bootstrap");
  ASSERT_EQ(boot.size(), 1u);
  const auto res = resources();
  std::vector<std::string> want = {"bootstrap",
                                   "--json",
                                   "--environment",
                                   "prod",
                                   "--service-url",
                                   "https://api.veltan.example",
                                   "--gateway-url",
                                   "https://llm.veltan.example/v1",
                                   "--account",
                                   "acct-1",
                                   "--roundtable-avatar-mode",
                                   "real",
                                   "--resources",
                                   res.resources.string(),
                                   "--home",
                                   home().string(),
                                   "--directory",
                                   (profile() / "workspace").string()};
  EXPECT_EQ(boot[0]["args"].get<std::vector<std::string>>(), want);
  EXPECT_EQ(boot[0]["argv0"], res.program.string());

  const Json &env = boot[0]["env"];
  // The host's own values for these two names must not reach the child, while the marker below
  // shows that the rest of the environment is inherited.
  EXPECT_FALSE(env.contains("VELTAN_HOME"));
  EXPECT_FALSE(env.contains("VELTAN_SERVER_HOME"));
  EXPECT_EQ(env.value("OSTREL_BOOTSTRAP_TEST_MARKER", ""), "inherited");
  EXPECT_EQ(env.value("VELTAN_DIAGNOSTICS_DIR", ""), (home() / "logs").string());

  const Json &fds = boot[0]["fds"];
  // Exactly three descriptors means that nothing else the host has open leaks into the child. Only
  // stdout is a pipe, since the connection record is read from it; stdin and stderr go to
  // /dev/null.
  ASSERT_EQ(fds.size(), 3u) << fds.dump();
  EXPECT_EQ(fds[0]["target"], "/dev/null");
  EXPECT_THAT(fds[1]["target"].get<std::string>(), ::testing::StartsWith("pipe:"));
  EXPECT_EQ(fds[2]["target"], "/dev/null");
  EXPECT_TRUE(fs::is_directory(profile() / "workspace"));
}

TEST_F(BootstrapTest, McpUrlGoesBeforeResourcesAndDirectoryArgumentIsUsed) {
  auto settings = this->settings();
  settings.endpoints.mcp = "https://mcp.veltan.example/mcp";
  auto req = request();
  req.directory = (tmp_.path() / "chosen" / "ws").string();
  auto result = run_bootstrap(req, settings);
  ASSERT_TRUE(result) << result.error();
  auto args = calls("bootstrap").at(0)["args"].get<std::vector<std::string>>();
  // The 18 arguments of a run without an MCP address plus the flag and its value make 20. The pair
  // takes positions 12 and 13, right after the avatar mode, so "--resources" moves from 12 to 14
  // and the directory value from 17 to 19.
  ASSERT_EQ(args.size(), 20u);
  EXPECT_EQ(args[12], "--mcp-url");
  EXPECT_EQ(args[13], "https://mcp.veltan.example/mcp");
  EXPECT_EQ(args[14], "--resources");
  EXPECT_EQ(args[19], *req.directory);
  // The test creates neither "chosen" nor "ws", so the run has to make missing parent directories
  // as well.
  EXPECT_TRUE(fs::is_directory(*req.directory));
}

TEST_F(BootstrapTest, SuccessFillsRootsCachesNothingHereAndWritesNoRecord) {
  auto result = run_bootstrap(request(), settings());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->profile.account_id, "acct-1");
  // When the home is reached without a link, its canonical path and the given path are the same,
  // and the root is listed once, not twice.
  EXPECT_THAT(result->roundtable_workspace_roots,
              ElementsAre((profile() / "roundtable-workspaces").string()));
  // A clean success writes nothing here; records are for failures and for readiness errors.
  EXPECT_TRUE(startup_records().empty());
}

TEST_F(BootstrapTest, RootsStartWithTheCanonicalProfileWhenHomeIsALink) {
  fs::path real = tmp_.path() / "real-home";
  fs::create_directories(real);
  fs::path link = tmp_.path() / "linked-home";
  fs::create_directory_symlink(real, link);
  auto req = request();
  req.home = link;
  auto result = run_bootstrap(req, settings());
  ASSERT_TRUE(result) << result.error();
  fs::path profile = veltan_server::profile_root(link, "acct-1");
  fs::path canonical = veltan_server::profile_root(real, "acct-1");
  // ElementsAre checks order as well as content: the root under the resolved home comes first,
  // then the one spelled through the link. Both are needed because a path may be given in either
  // spelling.
  EXPECT_THAT(result->roundtable_workspace_roots,
              ElementsAre((canonical / "roundtable-workspaces").string(),
                          (profile / "roundtable-workspaces").string()));
}

TEST_F(BootstrapTest, TwoRunsOneAfterTheOtherReuseTheDaemon) {
  auto first = run_bootstrap(request(), settings());
  ASSERT_TRUE(first) << first.error();
  auto second = run_bootstrap(request(), settings());
  ASSERT_TRUE(second) << second.error();
  // The same instance id from both runs shows that the second one connected to the daemon the
  // first one left running. The log agrees: each run adds a "daemon" entry, with reused false and
  // then true.
  EXPECT_EQ(first->server.instance_id, second->server.instance_id);
  auto daemons = calls("daemon");
  ASSERT_EQ(daemons.size(), 2u);
  EXPECT_FALSE(daemons[0]["reused"].get<bool>());
  EXPECT_TRUE(daemons[1]["reused"].get<bool>());
}

// One row of the exit table. The caller's error and the recorded code are separate because they
// often differ: a descriptive text goes to the caller, while the record falls back to
// SERVER_START_FAILED unless the code is a known one.
struct ExitCase {
  const char *name;
  Json scenario;
  std::string error;
  std::string record_code;
};

// WithParamInterface adds just the parameter, as FakeServerTest already brings the test base
// class; TestWithParam would bring in that base a second time.
class BootstrapExitTest : public FakeServerTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(BootstrapExitTest, MapsToTextAndRecordCode) {
  set_scenario(GetParam().scenario);
  auto result = run_bootstrap(request(), settings());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().error);
  auto records = startup_records();
  // A failed run leaves exactly one record, however far it got before failing.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["code"], GetParam().record_code);
  EXPECT_EQ(records[0]["stage"], "bootstrap");
}

// A non-zero exit passes on a known error code from the output; otherwise the text carries the
// exit number, as in "VELTAN_SERVER_BOOTSTRAP_EXITED:3". Codes are matched with their case:
// "vault_unavailable" is known, "profile_busy" is not, though "PROFILE_BUSY" is. Death by a signal
// outranks even a known code in the output. Rows without an exit code or signal get as far as
// parsing and validation, where trailing data, a missing field or a wrong account each give a
// fixed text.
INSTANTIATE_TEST_SUITE_P(
    Table, BootstrapExitTest,
    ::testing::Values(
        ExitCase{"KnownCode",
                 {{"errorCode", "PROFILE_BUSY"}, {"exitCode", 3}},
                 "PROFILE_BUSY",
                 "PROFILE_BUSY"},
        ExitCase{"LowerCaseKnownCode",
                 {{"errorCode", "vault_unavailable"}, {"exitCode", 5}},
                 "vault_unavailable",
                 "vault_unavailable"},
        ExitCase{"UnknownCode",
                 {{"errorCode", "SOMETHING_ELSE"}, {"exitCode", 3}},
                 "VELTAN_SERVER_BOOTSTRAP_EXITED:3",
                 "SERVER_START_FAILED"},
        ExitCase{"CodeInOtherCase",
                 {{"errorCode", "profile_busy"}, {"exitCode", 3}},
                 "VELTAN_SERVER_BOOTSTRAP_EXITED:3",
                 "SERVER_START_FAILED"},
        ExitCase{"NotJson",
                 {{"rawOutput", "oops"}, {"exitCode", 7}},
                 "VELTAN_SERVER_BOOTSTRAP_EXITED:7",
                 "SERVER_START_FAILED"},
        ExitCase{"CodeNotAString",
                 {{"rawOutput", R"({"error":{"code":12}})"}, {"exitCode", 1}},
                 "VELTAN_SERVER_BOOTSTRAP_EXITED:1",
                 "SERVER_START_FAILED"},
        ExitCase{"KilledBySignal",
                 {{"rawOutput", ""}, {"signal", 9}},
                 "VELTAN_SERVER_PROCESS_TERMINATED:9",
                 "SERVER_START_FAILED"},
        ExitCase{"TerminatedAfterAKnownCode",
                 {{"rawOutput", R"({"error":{"code":"PROFILE_BUSY"}})"}, {"signal", 15}},
                 "VELTAN_SERVER_PROCESS_TERMINATED:15",
                 "SERVER_START_FAILED"},
        ExitCase{"EmptyOutput",
                 {{"rawOutput", ""}},
                 "Ostrel Server returned an invalid connection response",
                 "SERVER_START_FAILED"},
        ExitCase{"TrailingData",
                 {{"rawOutput", R"({"protocolVersion":1} x)"}},
                 "Ostrel Server returned an invalid connection response",
                 "SERVER_START_FAILED"},
        ExitCase{"IncompatibleRecord",
                 {{"recordOverrides", {{"protocolVersion", 2}}}},
                 "Ostrel Server returned an incompatible connection",
                 "SERVER_START_FAILED"},
        ExitCase{"OtherAccount",
                 {{"recordOverrides", {{"profile", {{"accountId", "acct-2"}}}}}},
                 "Ostrel Server returned an incompatible connection",
                 "SERVER_START_FAILED"},
        ExitCase{"InvalidEndpoint",
                 {{"recordOverrides", {{"server", {{"baseUrl", "::"}}}}}},
                 "Ostrel Server returned an invalid local endpoint",
                 "SERVER_START_FAILED"},
        ExitCase{"NotLoopback",
                 {{"recordOverrides", {{"kernel", {{"baseUrl", "http://localhost:4100/"}}}}}},
                 "Ostrel Server connection must use authenticated loopback HTTP",
                 "SERVER_START_FAILED"},
        ExitCase{"MissingField",
                 {{"recordOverrides", {{"readiness", nullptr}}}},
                 "Ostrel Server returned an invalid connection response",
                 "SERVER_START_FAILED"},
        ExitCase{"KernelVersion",
                 {{"recordOverrides", {{"kernel", {{"version", "2.2.8"}}}}}},
                 "Ostrel Server returned an incompatible kernel",
                 "SERVER_START_FAILED"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BootstrapTest, ReadinessErrorIsRecordedButTheConnectionReturned) {
  // Only the error is overridden here, so this is a server that answers with a usable record but
  // reports trouble. The host returns the connection and leaves it to the caller to judge
  // readiness.
  set_scenario({{"recordOverrides", {{"readiness", {{"error", "KERNEL_EXITED"}}}}}});
  auto result = run_bootstrap(request(), settings());
  ASSERT_TRUE(result) << result.error();
  auto records = startup_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["code"], "KERNEL_EXITED");

  set_scenario({{"recordOverrides", {{"readiness", {{"error", "not-a-code"}}}}}});
  ASSERT_TRUE(run_bootstrap(request(), settings()));
  records = startup_records();
  // The first run's record is still there, so the new one is at index 1. Its unknown code
  // "not-a-code" is not copied into the record but replaced by SERVER_START_FAILED.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["code"], "SERVER_START_FAILED");
}

TEST_F(BootstrapTest, OutputAtTheLimitIsParsedOneByteMoreIsRefused) {
  // The limit is inclusive: output of exactly kMaxConnectionBytes is still parsed, and one byte
  // more is refused with a size error, not a parse error.
  set_scenario({{"outputBytes", veltan_server::kMaxConnectionBytes}});
  auto at_limit = run_bootstrap(request(), settings());
  EXPECT_TRUE(at_limit) << at_limit.error();

  set_scenario({{"outputBytes", veltan_server::kMaxConnectionBytes + 1}});
  auto over = run_bootstrap(request(), settings());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Ostrel Server connection response exceeded its size limit");

  // Over the limit wins over a failed exit.
  set_scenario({{"outputBytes", veltan_server::kMaxConnectionBytes + 5000}, {"exitCode", 4}});
  over = run_bootstrap(request(), settings());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Ostrel Server connection response exceeded its size limit");
}

TEST_F(BootstrapTest, SleepingProgramIsKilledAtTheDeadline) {
  set_scenario({{"sleepMs", 30'000}});
  auto settings = this->settings();
  // Shortened so that the test waits 600 ms and not the normal deadline; the program would sleep
  // for 30 s.
  settings.limits.deadline = std::chrono::milliseconds(600);
  const auto start = std::chrono::steady_clock::now();
  auto result = run_bootstrap(request(), settings);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Ostrel Server bootstrap timed out or failed");
  // The lower bound shows that the run waited for its deadline and did not fail early for some
  // other reason.
  EXPECT_GE(took, std::chrono::milliseconds(600));
  EXPECT_LT(took, std::chrono::seconds(20));  // not the program's 30 s
  // On a busy machine the program may be killed before it logs its start;
  // either way no child of this test is left, running or unreaped.
  auto boot = calls("bootstrap");
  ASSERT_LE(boot.size(), 1u);
  if (!boot.empty()) {
    // Signal 0 sends nothing and only asks whether the pid exists. A killed child that nobody has
    // waited for still exists as a zombie and would make this call succeed, so a failure means it
    // was reaped too.
    EXPECT_NE(::kill(boot[0]["pid"].get<int>(), 0), 0) << "the killed program was reaped";
  }
  errno = 0;
  // With WNOHANG, waitpid returns 0 while a child is running and a pid for one that has ended but
  // was not reaped. Only -1 with ECHILD means that no child is left, which is why errno is cleared
  // first.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "a child is left";
  auto records = startup_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["code"], "SERVER_START_FAILED");
  // The recorded time covers the wait, so it cannot be below the 600 ms deadline.
  EXPECT_GE(records[0]["elapsedMs"].get<std::uint64_t>(), 600u);
}

TEST_F(BootstrapTest, DaemonKeepingStdoutOpenDoesNotHangTheHost) {
  // The daemon holds the pipe until its profile goes at the end of the test;
  // the host takes the record after a short grace, well before its 45 s
  // deadline (the bound is loose, for a busy machine).
  set_scenario({{"keepStdoutOpen", true}});
  const auto start = std::chrono::steady_clock::now();
  auto result = run_bootstrap(request(), settings());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(result) << result.error();
  EXPECT_LT(took, std::chrono::seconds(20));
  auto daemons = calls("daemon-start");
  ASSERT_EQ(daemons.size(), 1u);
  // The daemon is alive after the run has returned, so the host cannot have waited for end of file
  // on the pipe; it had to take the record while the other end was still open.
  EXPECT_EQ(::kill(daemons[0]["pid"].get<int>(), 0), 0) << "the daemon still holds the pipe";
}

TEST_F(BootstrapTest, MissingResourcesAndRelativePathsAreRefusedAndRecorded) {
  auto req = request();
  // The path is set but nothing exists there, and this is found before any attempt to start the
  // program.
  req.resources.program = tmp_.path() / "absent";
  auto result = run_bootstrap(req, settings());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Ostrel Server resources are missing. Rebuild the complete desktop package.");

  req = request();
  req.directory = "relative/ws";
  result = run_bootstrap(req, settings());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Ostrel directories must be absolute paths");

  req = request();
  // A plain file stands where a parent directory is needed, so creating "file/ws" has to fail even
  // though the path is absolute.
  testlib::write_file(tmp_.path() / "file", "x");
  req.directory = (tmp_.path() / "file" / "ws").string();
  result = run_bootstrap(req, settings());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cannot prepare the Ostrel workspace");

  auto records = startup_records();
  // Each refusal writes its own record, although none of the three got as far as starting the
  // program.
  ASSERT_EQ(records.size(), 3u);
  for (const auto &r : records) EXPECT_EQ(r["code"], "SERVER_START_FAILED");
  EXPECT_TRUE(calls("bootstrap").empty());
}

TEST_F(BootstrapTest, RelativeHomeIsRefused) {
  // A relative spelling of a directory inside the test's own temporary one.
  auto req = request();
  req.home = fs::relative(home(), fs::current_path());
  // Guards the test itself: were the path still absolute, the refusal below would not be put to
  // the test.
  ASSERT_TRUE(req.home.is_relative());
  auto result = run_bootstrap(req, settings());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Ostrel directories must be absolute paths");
  auto records = startup_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["code"], "SERVER_START_FAILED");
  EXPECT_TRUE(calls("bootstrap").empty());
}

TEST(BootstrapAccountId, RuleOfTheAccountId) {
  struct Case {
    std::string id;
    bool ok;
  };
  // The length limit is inclusive, with 200 passing and 201 failing, and both kinds of slash are
  // refused. The NUL case gives its length of 3, because without it the string would end at "a"
  // and be a valid id. Spaces and text outside ASCII are allowed.
  const Case cases[] = {{"", false},
                        {std::string(200, 'a'), true},
                        {std::string(201, 'a'), false},
                        {"a/b", false},
                        {"a\\b", false},
                        {std::string("a\0b", 3), false},
                        {"账户 with spaces", true}};
  for (const auto &c : cases) {
    auto status = veltan_server::check_account_id(c.id);
    EXPECT_EQ(status.ok(), c.ok) << c.id.size();
    if (!c.ok) {
      EXPECT_EQ(status.error(), "Invalid Ostrel account");
    }
  }
}

TEST(BootstrapExitError, SignalAndExitCodeForms) {
  using veltan_server::server_exit_error;
  // ExitStatus takes the raw wait status: the low seven bits hold the signal, and the exit code
  // sits in the next byte. So 9 means killed by signal 9, and 3 << 8 means exited with code 3.
  EXPECT_EQ(server_exit_error(platform::ExitStatus(9), ""), "VELTAN_SERVER_PROCESS_TERMINATED:9");
  EXPECT_EQ(
      server_exit_error(platform::ExitStatus(3 << 8), R"({"error":{"code":"KERNEL_EXITED"}})"),
      "KERNEL_EXITED");
  // The code counts only as "code" inside an "error" object. Here "error" is a plain string, so
  // even a known code is ignored and the exit number is reported.
  EXPECT_EQ(server_exit_error(platform::ExitStatus(3 << 8), R"({"error":"PROFILE_BUSY"})"),
            "VELTAN_SERVER_BOOTSTRAP_EXITED:3");
  // A stopped-child status (low bits 0x7f) is neither a signal nor an exit.
  EXPECT_EQ(server_exit_error(platform::ExitStatus(0x137f), ""),
            "VELTAN_SERVER_BOOTSTRAP_EXITED:-1");
}

}  // namespace
}  // namespace ostrel::testing_server
