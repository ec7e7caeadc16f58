/*
 * Starts real child processes and checks what they inherit, how they end and how they are
 * signalled. Most cases run a small helper that reports its descriptors, arguments, environment
 * and ids as JSON on standard output; others tell it to sleep, to exit with a code or to raise a
 * signal. The handle from spawn owns the child: waiting reaps it, and dropping the handle leaves
 * the reaping to the library. A case that sleeps for long sets kill_on_drop, so that a failed
 * assertion leaves no child behind.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/proc_stat.hpp"
#include "testlib/testlib.hpp"
#include "testlib/thread_probe.hpp"

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

std::filesystem::path fdlist() { return testlib::build_dir() / "tests" / "fake-fdlist"; }

// Standard output is piped because the report arrives there. A case that does not read it switches
// to Stdio::null.
SpawnOptions fdlist_options(std::vector<std::string> args = {}) {
  SpawnOptions options;
  options.program = fdlist();
  options.args = std::move(args);
  options.stdout_mode = Stdio::pipe;
  // A sanitizer build's leak check at exit would only slow the child down.
  options.environment.set("ASAN_OPTIONS", "detect_leaks=0");
  return options;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  // A read of 0 means that every write end is closed, so this returns only once the child has
  // closed its output or ended.
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      // A signal interrupted the read before any data came; try again.
      if (errno == EINTR) continue;
      ADD_FAILURE() << "read failed: " << std::strerror(errno);
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Runs the helper to its end and returns its report.
nlohmann::json run_report(const SpawnOptions &options) {
  auto child = spawn(options);
  if (!child.ok()) {
    ADD_FAILURE() << child.error();
    return {};
  }
  auto out = child->take_stdout();
  // Read to the end before waiting: a child whose report fills the pipe would block in write and
  // not exit.
  std::string text = read_all(out.get());
  auto status = child->wait();
  EXPECT_TRUE(status.ok() && status->success()) << (status.ok() ? status->text() : status.error());
  return nlohmann::json::parse(text);
}

TEST(Process, ChildKeepsOnlyStandardDescriptors) {
  // Opened without close-on-exec, as a careless library would.
  int leaked = ::open("/dev/null", O_RDONLY);
  // A number below 3 would be one of the standard descriptors, and the expected [0,1,2] would then
  // prove nothing.
  ASSERT_GE(leaked, 3);
  for (Stdio mode : {Stdio::null, Stdio::inherit}) {
    auto options = fdlist_options();
    options.stdin_mode = mode;
    options.stderr_mode = mode;
    auto report = run_report(options);
    EXPECT_EQ(report["fds"], nlohmann::json::parse("[0,1,2]"));
  }
  ::close(leaked);
}

TEST(Process, PassesArgvAndEditedEnvironment) {
  ::setenv("OSTREL_PROCESS_TEST_KEEP", "kept", 1);
  ::setenv("OSTREL_PROCESS_TEST_DROP", "dropped", 1);
  // The blank, the empty string and the shell syntax must arrive unchanged, which shows that no
  // shell takes the arguments apart.
  auto options = fdlist_options({"plain", "with space", "", "$(not a shell)"});
  options.argv0 = "custom-name";
  options.environment.set("OSTREL_PROCESS_TEST_NEW", "a=b").remove("OSTREL_PROCESS_TEST_DROP");
  auto report = run_report(options);
  EXPECT_EQ(report["argv"],
            nlohmann::json::parse(R"j(["custom-name","plain","with space","","$(not a shell)"])j"));
  EXPECT_EQ(report["env"].value("OSTREL_PROCESS_TEST_KEEP", ""), "kept");
  EXPECT_EQ(report["env"].value("OSTREL_PROCESS_TEST_NEW", ""), "a=b");
  EXPECT_FALSE(report["env"].contains("OSTREL_PROCESS_TEST_DROP"));
  ::unsetenv("OSTREL_PROCESS_TEST_KEEP");
  ::unsetenv("OSTREL_PROCESS_TEST_DROP");
}

TEST(Process, EmptyEnvironmentHoldsOnlyWhatIsSet) {
  auto options = fdlist_options();
  // This replaces the whole environment, including the ASAN_OPTIONS entry from fdlist_options, so
  // a single variable remains.
  options.environment = Environment::empty();
  options.environment.set("ONLY", "this");
  auto report = run_report(options);
  EXPECT_EQ(report["env"], nlohmann::json::parse(R"({"ONLY":"this"})"));
}

TEST(Process, WorkingDirectory) {
  testlib::TempDir dir;
  auto options = fdlist_options();
  options.working_directory = dir.path();
  auto report = run_report(options);
  // The child reports its directory with symlinks resolved, so the expected path needs the same
  // treatment.
  EXPECT_EQ(report["cwd"], std::filesystem::canonical(dir.path()).string());

  options.working_directory = dir / "missing";
  auto child = spawn(options);
  // The child's failure to enter the directory comes back from spawn itself, not as an exit status
  // later.
  ASSERT_FALSE(child.ok());
  EXPECT_THAT(child.error(), HasSubstr("No such file or directory"));
}

TEST(Process, ProcessGroupAndSession) {
  struct Case {
    ProcessGroup group;
    bool own_group, own_session;
  } cases[] = {
      {ProcessGroup::inherit, false, false},
      {ProcessGroup::new_group, true, false},
      {ProcessGroup::new_session, true, true},
  };
  for (const auto &c : cases) {
    auto options = fdlist_options();
    options.group = c.group;
    auto report = run_report(options);
    int pid = report["pid"];
    // A process leads its group when pgid equals pid, and its session when sid equals pid. A new
    // session brings a new group with it, so new_session expects both.
    EXPECT_EQ(report["pgid"] == pid, c.own_group) << static_cast<int>(c.group);
    EXPECT_EQ(report["sid"] == pid, c.own_session) << static_cast<int>(c.group);
    if (!c.own_group) {
      // With inherit the child stays in the group of this test process.
      EXPECT_EQ(report["pgid"], ::getpgid(0));
    }
  }
}

TEST(Process, PipesCarryAllThreeStreams) {
  auto options = fdlist_options({"--read-stdin", "--stderr", "to stderr"});
  options.stdin_mode = Stdio::pipe;
  options.stderr_mode = Stdio::pipe;
  auto child = spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();
  auto in = child->take_stdin(), out = child->take_stdout(), err = child->take_stderr();
  ASSERT_TRUE(in && out && err);
  // The parent's pipe ends are close-on-exec. A copy inherited by another child would keep the
  // pipe open and hold back end of file.
  for (int fd : {in.get(), out.get(), err.get()}) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  const std::string input = "line one\nline two\n";
  // The few bytes fit into the pipe's buffer, so this write does not depend on the child reading
  // already.
  ASSERT_EQ(::write(in.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Closing the write end gives the helper its end of input. Without it the helper would go on
  // reading, and the read of its report below would hang.
  in.reset();
  auto report = nlohmann::json::parse(read_all(out.get()));
  EXPECT_EQ(report["stdin"], input);
  EXPECT_EQ(report["fds"], nlohmann::json::parse("[0,1,2]"));
  EXPECT_EQ(read_all(err.get()), "to stderr");
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success());
}

TEST(Process, ExitTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
    bool success;
  } cases[] = {
      {{}, "exit status: 0", true},
      {{"--exit", "3"}, "exit status: 3", false},
      {{"--raise", std::to_string(SIGKILL)}, "signal: 9", false},
      {{"--raise", std::to_string(SIGTERM)}, "signal: 15", false},
  };
  for (const auto &c : cases) {
    auto options = fdlist_options(c.args);
    // Nobody reads the report here, so it must not go to a pipe.
    options.stdout_mode = Stdio::null;
    auto child = spawn(options);
    ASSERT_TRUE(child.ok()) << child.error();
    auto status = child->wait();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->text(), c.text);
    EXPECT_EQ(status->success(), c.success) << c.text;
    // Once reaped, the status stays available.
    auto again = child->try_wait();
    ASSERT_TRUE(again.ok() && again->has_value());
    EXPECT_EQ((*again)->text(), c.text);
  }
}

TEST(Process, WaitForTimesOutOnARunningChild) {
  auto options = fdlist_options({"--sleep-ms", "60000"});
  options.stdout_mode = Stdio::null;
  // Ends the sleeping child even if an assertion leaves the test early.
  options.kill_on_drop = true;
  auto child = spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();

  auto none = child->try_wait();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  const long sleeps_before = testlib::voluntary_switches();
  auto start = std::chrono::steady_clock::now();
  auto waited = child->wait_for(200ms);
  auto elapsed = std::chrono::steady_clock::now() - start;
  const long sleeps = testlib::voluntary_switches() - sleeps_before;
  ASSERT_TRUE(waited.ok()) << waited.error();
  EXPECT_FALSE(waited->has_value());
  EXPECT_GE(elapsed, 200ms);
  // Ended by its own deadline, not the child's minute.
  EXPECT_LT(elapsed, 30s);
  // One sleep until the deadline, where a polling loop sleeps at every step.
  EXPECT_LE(sleeps, 3);

  // A timeout leaves the child running and the handle usable, so the second wait can collect the
  // real status.
  ASSERT_TRUE(send_signal(child->pid(), SIGKILL).ok());
  auto killed = child->wait_for(30s);
  ASSERT_TRUE(killed.ok() && killed->has_value());
  EXPECT_EQ((*killed)->text(), "signal: 9");
}

TEST(Process, WaitForNoticesAnExitPromptly) {
  // The helper exits as soon as its standard input ends. The wait is long on
  // purpose: the input ends only a while after the waiter has gone to sleep.
  // Waiting on the pidfd, it sleeps once and wakes at the exit; a polling
  // loop would have woken at every step meanwhile.
  auto options = fdlist_options({"--read-stdin"});
  options.stdin_mode = Stdio::pipe;
  options.stdout_mode = Stdio::null;
  auto child = spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();
  auto in = child->take_stdin();

  // Zero means not started yet; the main thread needs the id to see when the waiter sleeps.
  std::atomic<pid_t> waiter_id{0};
  std::optional<Result<std::optional<ExitStatus>>> status;
  long sleeps = -1;
  std::thread waiter([&] {
    waiter_id = testlib::current_thread_id();
    const long before = testlib::voluntary_switches();
    status = child->wait_for(60s);
    sleeps = testlib::voluntary_switches() - before;
  });
  while (waiter_id.load() == 0) std::this_thread::yield();
  const bool asleep = testlib::wait_until_sleeping(waiter_id.load());
  if (asleep) std::this_thread::sleep_for(200ms);
  // End of input lets the helper exit, which is the event the waiter sleeps for.
  in.reset();
  // Join before the assertions: returning from the test with a joinable std::thread would
  // terminate the program. The join also makes status and sleeps ready to read here.
  waiter.join();
  ASSERT_TRUE(asleep) << "the waiter never went to sleep";
  ASSERT_TRUE(status && status->ok() && (*status)->has_value());
  EXPECT_TRUE((**status)->success());
  EXPECT_LE(sleeps, 3) << "woke before the exit";
}

TEST(Process, RefusesRelativeProgramsAndBadInput) {
  // A bare name such as "sh" is refused like "bin/true", so PATH is not searched. The explicit
  // length 3 keeps the NUL inside "a\0b". The row with an empty error is the control: the helper
  // starts with the same options.
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string env_name;
    std::string error;
  } cases[] = {
      {"sh", {}, "", "must be absolute"},
      {"bin/true", {}, "", "must be absolute"},
      {fdlist().string(), {std::string("a\0b", 3)}, "", "NUL"},
      {fdlist().string(), {}, "A=B", "invalid environment variable"},
      {fdlist().string(), {}, "", ""},
      {"/nonexistent/program", {}, "", "No such file or directory"},
  };
  for (const auto &c : cases) {
    SpawnOptions options;
    options.program = c.program;
    options.args = c.args;
    if (!c.env_name.empty()) options.environment.set(c.env_name, "x");
    auto child = spawn(options);
    if (c.error.empty()) {
      EXPECT_TRUE(child.ok()) << child.error();
      continue;
    }
    ASSERT_FALSE(child.ok()) << c.program;
    EXPECT_THAT(child.error(), HasSubstr(c.error));
  }
}

TEST(Process, DroppedChildIsNotLeftAZombie) {
  // Kept outside the block, since the handle is gone when the pid is checked.
  pid_t pid;
  {
    auto options = fdlist_options({"--sleep-ms", "100"});
    options.stdout_mode = Stdio::null;
    auto child = spawn(options);
    ASSERT_TRUE(child.ok()) << child.error();
    pid = child->pid();
  }
  // The reaper collects it once it ends; after that the pid is gone.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Signal 0 only tests whether the pid exists, and it succeeds for a zombie too. A failing kill
  // therefore means that the child has been reaped and not merely ended.
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(pid, 0), 0);

  {
    auto options = fdlist_options({"--sleep-ms", "10000"});
    options.stdout_mode = Stdio::null;
    options.kill_on_drop = true;
    auto child = spawn(options);
    ASSERT_TRUE(child.ok()) << child.error();
    pid = child->pid();
  }
  EXPECT_NE(::kill(pid, 0), 0) << "kill_on_drop reaps before returning";
}

TEST(Process, SignalWrappers) {
  // For kill, 0 means the caller's own group, -1 every process it may signal and other negative
  // numbers a group, so the wrappers refuse them all.
  for (pid_t bad : {0, -1, -12345}) {
    EXPECT_THAT(send_signal(bad, SIGTERM).error(), HasSubstr("refusing"));
    EXPECT_THAT(signal_group(bad, SIGTERM).error(), HasSubstr("refusing"));
  }
  auto options = fdlist_options({"--sleep-ms", "10000"});
  options.stdout_mode = Stdio::null;
  options.group = ProcessGroup::new_group;
  options.kill_on_drop = true;
  auto child = spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_TRUE(send_signal(child->pid(), 0).ok());
  ASSERT_TRUE(signal_group(child->pid(), SIGTERM).ok());
  // The longest duration there is: added to the current time it would overflow, so the wait has to
  // treat it as having no deadline.
  auto status = child->wait_for(std::chrono::steady_clock::duration::max());
  ASSERT_TRUE(status.ok() && status->has_value());
  EXPECT_EQ((*status)->text(), "signal: 15");
  auto gone = send_signal(child->pid(), 0);
  EXPECT_THAT(gone.error(), HasSubstr("No such process"));
  // Once reaped, the handle no longer signals: the pid may be someone else's.
  EXPECT_THAT(child->signal(SIGKILL).error(), HasSubstr("already been reaped"));
  EXPECT_THAT(child->signal_group(SIGKILL).error(), HasSubstr("already been reaped"));
}

// Seeing the exit does not reap the child: until it is waited for, its pid
// and the group it led stay its own, and the group can still be signalled.
TEST(Process, AnExitIsSeenWithoutReaping) {
  auto options = fdlist_options({"--read-stdin"});
  options.stdin_mode = Stdio::pipe;
  options.stdout_mode = Stdio::null;
  options.group = ProcessGroup::new_group;
  auto child = spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();
  auto in = child->take_stdin();
  // The helper is still reading, because its input is open.
  EXPECT_FALSE(child->exited().value());
  EXPECT_FALSE(child->exited_within(0ms).value());
  in.reset();
  ASSERT_TRUE(child->exited_within(20s).value());
  EXPECT_TRUE(child->exited().value());
  auto stat = read_proc_stat(child->pid());
  ASSERT_TRUE(stat.has_value()) << "reaped";
  // State Z is a zombie: the child has ended but still holds its pid.
  EXPECT_EQ(stat->state, 'Z');
  EXPECT_TRUE(child->signal_group(SIGTERM).ok());
  // This call reaps the child, so the group signal after it fails, while exited() still answers
  // true.
  auto status = child->try_wait();
  ASSERT_TRUE(status.ok() && status->has_value());
  EXPECT_TRUE((*status)->success());
  EXPECT_FALSE(child->signal_group(SIGTERM).ok());
  EXPECT_TRUE(child->exited().value());
}

TEST(Process, HandleSignalsItsOwnChildAndGroup) {
  for (bool group : {false, true}) {
    auto options = fdlist_options({"--sleep-ms", "10000"});
    options.stdout_mode = Stdio::null;
    // A group of its own keeps signal_group away from the test process, which would otherwise be
    // killed too.
    options.group = ProcessGroup::new_group;
    options.kill_on_drop = true;
    auto child = spawn(options);
    ASSERT_TRUE(child.ok()) << child.error();
    ASSERT_TRUE((group ? child->signal_group(SIGKILL) : child->signal(SIGKILL)).ok());
    auto status = child->wait_for(5s);
    ASSERT_TRUE(status.ok() && status->has_value());
    EXPECT_EQ((*status)->text(), "signal: 9");
  }
}

}  // namespace
}  // namespace ostrel::platform
