// The process facility through the harness: what runs, from where, and what
// never starts.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "harness_fixture.hpp"

namespace ostrel::testlib {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Starts, kills and refuses child processes through the shell commands, and hands addresses to the
// system opener. Commands that must not run would each leave a file in the test's temporary
// directory, so an untouched directory proves the refusal better than the error text alone. The
// execute calls share one argument layout, and white space in their commands is written as ${IFS},
// which the shell expands itself, because the facility refuses a command string with a literal
// space or tab.
class ProcessFacility : public FacilityHarness {
 protected:
  // A command string without white space that leaves a marker file behind.
  std::string marker_command(const std::string &name) {
    return "printf${IFS}ran>" + (dir.path() / name).string();
  }
  Json execute_args(const std::string &program, Json args) {
    return Json{{"program", program}, {"args", std::move(args)}, {"options", Json::object()}};
  }
};

TEST_F(ProcessFacility, ExecuteRunsTheScopeEntryFromMainOnly) {
  // A child that ends with code 3 still makes a successful answer; the code is part of the result.
  // The marker holds "ran" without a newline because printf adds none, while echo ends its output
  // with one.
  auto got =
      invoke("plugin:shell|execute",
             execute_args("exec-sh", {"-c", marker_command("ok") + ";echo${IFS}out;exit${IFS}3"}));
  ASSERT_TRUE(got.ok) << got.error.value_or("");
  EXPECT_EQ(got.json, R"({"code":3,"signal":null,"stdout":"out\n","stderr":""})");
  EXPECT_EQ(read_file(dir.path() / "ok"), "ran");
}

TEST_F(ProcessFacility, RefusedCallsRunNothing) {
  // The windows exist before the calls, so what is refused is a real window without the permission
  // and not an unknown label.
  for (const char *label : {"desktop-login", "meeting-1", "settings"}) create_window(label);
  struct Case {
    const char *name;
    std::string program;
    Json args;
    std::string window, origin;
    bool acl;  // refused by the tables rather than by the facility
  };
  // Each marker name is used once, so a file left behind names the row that ran. The row with the
  // empty command has no marker and rests on the error alone.
  const std::vector<Case> cases = {
      {"space",
       "exec-sh",
       {"-c", "printf ran > " + (dir.path() / "m0").string()},
       "main",
       "local",
       false},
      {"tab",
       "exec-sh",
       {"-c", "printf\tran>" + (dir.path() / "m1").string()},
       "main",
       "local",
       false},
      {"empty", "exec-sh", {"-c", ""}, "main", "local", false},
      {"caller's own first argument",
       "exec-sh",
       {"-e", marker_command("m2")},
       "main",
       "local",
       false},
      {"no fixed argument", "exec-sh", {marker_command("m3")}, "main", "local", false},
      {"other entry", "exec-bash", {"-c", marker_command("m4")}, "main", "local", false},
      {"program itself", "sh", {"-c", marker_command("m5")}, "main", "local", false},
      {"login window", "exec-sh", {"-c", marker_command("m6")}, "desktop-login", "local", true},
      {"meeting window", "exec-sh", {"-c", marker_command("m7")}, "meeting-1", "local", true},
      {"other window", "exec-sh", {"-c", marker_command("m8")}, "settings", "local", true},
      {"remote page",
       "exec-sh",
       {"-c", marker_command("m9")},
       "main",
       "https://evil.example/",
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto got = invoke("plugin:shell|execute", execute_args(c.program, c.args), c.window, c.origin);
    EXPECT_FALSE(got.ok);
    if (c.acl) {
      EXPECT_EQ(got.error, acl("plugin:shell|execute"));
    } else {
      // An error other than the table's text shows that the call passed the tables and was refused
      // by the facility itself.
      EXPECT_NE(got.error, acl("plugin:shell|execute"));
    }
  }
  // Spawn and writing to a child have no entry at all.
  EXPECT_EQ(
      invoke("plugin:shell|spawn", execute_args("exec-sh", {"-c", marker_command("s")})).error,
      acl("plugin:shell|spawn"));
  EXPECT_EQ(invoke("plugin:shell|stdin_write", {{"pid", 1}, {"buffer", "x"}}).error,
            acl("plugin:shell|stdin_write"));
  // Sidecar requests and a caller-chosen environment are refused too.
  Json sidecar = execute_args("exec-sh", {"-c", marker_command("s1")});
  // The program and arguments are the accepted form, so the added option alone is the cause of the
  // refusal; the same holds for the environment below.
  sidecar["options"]["sidecar"] = true;
  EXPECT_FALSE(invoke("plugin:shell|execute", sidecar).ok);
  Json env = execute_args("exec-sh", {"-c", marker_command("s2")});
  env["options"]["env"] = {{"PATH", "/tmp"}};
  EXPECT_FALSE(invoke("plugin:shell|execute", env).ok);

  // Checked once after all the calls. The entry "data" is skipped because XDG_DATA_HOME points
  // there and the harness may create it.
  std::vector<std::string> left;
  for (const auto &entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename() != "data") left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

TEST_F(ProcessFacility, KillEndsARunningChildAndOnlyThat) {
  const auto pid_file = dir.path() / "pid";
  // send returns without waiting for the answer, which comes only when the child ends and is
  // collected by wait below. The shell writes its own id and then execs sleep, which keeps that
  // id, so the kill hits sleep directly.
  auto running =
      client->send({{"op", "invoke"},
                    {"command", "plugin:shell|execute"},
                    {"args", execute_args("exec-sh", {"-c", "echo$IFS$$>" + pid_file.string() +
                                                                ";exec${IFS}sleep${IFS}30"})}});
  std::string pid;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < deadline && pid.empty();) {
    std::this_thread::sleep_for(20ms);
    if (fs::exists(pid_file)) pid = read_file(pid_file);
    // echo ends the id with a newline, so a text without one may be cut short: "47" could be the
    // start of "4711". Clearing it makes the loop read again.
    if (!pid.empty() && pid.back() != '\n') pid.clear();  // not fully written yet
  }
  ASSERT_FALSE(pid.empty());
  // Our own process is not a child the facility started.
  EXPECT_FALSE(invoke("plugin:shell|kill", {{"pid", ::getpid()}}).ok);
  create_window("meeting-1");
  // Uses the id of the live child, so the refusal is due to the window and not to an unknown
  // process.
  EXPECT_EQ(invoke("plugin:shell|kill", {{"pid", std::stoll(pid)}}, "meeting-1").error,
            acl("plugin:shell|kill"));
  // The child may write its id before the facility has recorded it (a busy
  // machine runs the child first); ask again until it has.
  const std::string not_yet =
      "\"no running child process with id " + std::to_string(std::stoll(pid)) + "\"";
  Invoked killed;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;;) {
    killed = invoke("plugin:shell|kill", {{"pid", std::stoll(pid)}});
    // Only the not-yet-recorded error is retried; success, a different error or the deadline ends
    // the loop and leaves the last answer for the check below.
    if (killed.ok || killed.error != not_yet || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(killed.ok) << killed.error.value_or("");
  auto done = HarnessClient::to_invoked(client->wait(running));
  ASSERT_TRUE(done.ok) << done.error.value_or("");
  // A child ended by a signal reports the signal and a null code, the reverse of the normal exit
  // in the first test.
  EXPECT_EQ(done.value()["signal"], 9);
  EXPECT_TRUE(done.value()["code"].is_null());
  // Once reaped it is no longer ours to signal.
  EXPECT_FALSE(invoke("plugin:shell|kill", {{"pid", std::stoll(pid)}}).ok);
}

TEST_F(ProcessFacility, OpenHandsOnlyBuiltInAddressesToTheSystem) {
  // Two launch answers are queued, one for each address below that is expected to open.
  op({{"op", "launch"}, {"answers", Json::array({Json::object(), Json::object()})}});
  struct Case {
    const char *address;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.com/page?q=1", true},
      {"mailto:someone@example.com", true},
      {"file:///etc/passwd", false},
      {"/home/user/file.txt", false},
      {"https://a", false},
      {"smb://server/share", false},
  };
  std::vector<std::string> expected;
  for (const auto &c : cases) {
    auto got = invoke("plugin:shell|open", {{"path", c.address}});
    EXPECT_EQ(got.ok, c.opened) << c.address;
    if (c.opened) expected.push_back(c.address);
  }
  std::vector<std::string> launched;
  Json launches = op({{"op", "launches"}});
  for (const auto &r : launches["requests"]) {
    EXPECT_EQ(r["kind"], "open-url");
    launched.push_back(r["target"].get<std::string>());
  }
  // Comparing the whole list checks the order and also that no refused address was launched.
  EXPECT_EQ(launched, expected) << launches.dump();
  // An address of an accepted kind is still refused when the page in main has a remote origin.
  EXPECT_EQ(invoke("plugin:shell|open", {{"path", "https://example.com"}}, "main",
                   "https://evil.example/")
                .error,
            acl("plugin:shell|open"));
}

}  // namespace
}  // namespace ostrel::testlib
