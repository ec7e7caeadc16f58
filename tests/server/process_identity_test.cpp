#include "server/process_identity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/process.hpp"
#include "testlib/testlib.hpp"
#include "testlib/thread_probe.hpp"

namespace ostrel::process_identity {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::MatchesRegex;

std::filesystem::path fdlist() { return testlib::build_dir() / "tests" / "fake-fdlist"; }

// A test child that sleeps for `sleep_ms`, started from `program`, with
// `extra` arguments after its own.
platform::Child start_sleeper(const std::filesystem::path &program, int sleep_ms = 20000,
                              const std::vector<std::string> &extra = {}) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = {"--sleep-ms", std::to_string(sleep_ms)};
  options.args.insert(options.args.end(), extra.begin(), extra.end());
  options.kill_on_drop = true;
  options.environment.set("ASAN_OPTIONS", "detect_leaks=0");
  auto child = platform::spawn(options);
  if (!child.ok()) throw std::runtime_error(child.error());
  return std::move(*child);
}

// Captures a freshly started child once it runs its own program (before its
// exec, /proc shows the parent's image).
ProcessIdentity capture_started(pid_t pid, const std::filesystem::path &program,
                                ProcessInspector &inspector = ProcessInspector::system()) {
  const auto expected = normalize_executable(program.string());
  for (auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
    auto identity = capture(pid, inspector);
    if (identity.ok() && identity->has_value() && (*identity)->executable == expected)
      return **identity;
    std::this_thread::sleep_for(2ms);
  }
  throw std::runtime_error("child did not start");
}

// A pid that no process has now: a reaped child's.
pid_t unused_pid() {
  auto child = start_sleeper(fdlist(), 0);
  pid_t pid = child.pid();
  (void)child.wait();
  return pid;
}

TEST(ProcessIdentity, ChildReadsAsTheSameProcess) {
  auto child = start_sleeper(fdlist());
  auto identity = capture_started(child.pid(), fdlist());
  EXPECT_THAT(identity.start_marker, MatchesRegex(R"([0-9]{10}\.[0-9]{6})"));
  EXPECT_EQ(identity.executable, std::filesystem::canonical(fdlist()).string());
  EXPECT_EQ(identity.command_line, fdlist().string() + " --sleep-ms 20000");
  EXPECT_TRUE(validate(identity).ok());

  EXPECT_EQ(identity.matches(child.pid()).value_or(Match::gone), Match::same);
  EXPECT_EQ(identity.matches_executable(child.pid()).value_or(Match::gone), Match::same);

  // Started a moment ago by the clock of this machine.
  auto seconds = std::stoll(identity.start_marker.substr(0, identity.start_marker.find('.')));
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  EXPECT_LE(std::llabs(now - seconds), 5);
}

TEST(ProcessIdentity, NewProcessOfTheSameExecutableIsDifferent) {
  auto first = start_sleeper(fdlist());
  auto recorded = capture_started(first.pid(), fdlist());
  // Start times have clock-tick resolution: make sure the second one differs.
  std::this_thread::sleep_for(30ms);
  auto second = start_sleeper(fdlist());
  auto other = capture_started(second.pid(), fdlist());
  ASSERT_NE(recorded.start_marker, other.start_marker);
  ASSERT_EQ(recorded.command_line, other.command_line);

  // The record read against the new process, as after a reuse of its pid.
  EXPECT_EQ(recorded.matches(second.pid()).value_or(Match::gone), Match::different);
  EXPECT_EQ(recorded.matches_executable(second.pid()).value_or(Match::gone), Match::different);

  ProcessIdentity other_command = recorded;
  other_command.command_line += " --more";
  EXPECT_EQ(other_command.matches(first.pid()).value_or(Match::gone), Match::different);
  EXPECT_EQ(other_command.matches_executable(first.pid()).value_or(Match::gone), Match::same);

  ProcessIdentity other_program = recorded;
  other_program.executable = "/bin/true";
  EXPECT_EQ(other_program.matches_executable(first.pid()).value_or(Match::gone), Match::different);
}

TEST(ProcessIdentity, ExitedProcessIsGone) {
  auto child = start_sleeper(fdlist());
  auto identity = capture_started(child.pid(), fdlist());
  ASSERT_TRUE(child.signal(SIGKILL).ok());
  // Not reaped yet: a zombie has ended too.
  auto exited = wait_for_exit(identity, child.pid(), 2s);
  ASSERT_TRUE(exited.ok()) << exited.error();
  EXPECT_TRUE(*exited);
  EXPECT_EQ(identity.matches(child.pid()).value_or(Match::same), Match::gone);
  ASSERT_TRUE(child.wait().ok());
  EXPECT_EQ(identity.matches(child.pid()).value_or(Match::same), Match::gone);
  auto none = capture(child.pid());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(ProcessIdentity, NoSuchPid) {
  const pid_t pids[] = {0, -1, unused_pid()};
  const ProcessIdentity any{"1.000000", "/bin/true", "true"};
  for (pid_t pid : pids) {
    SCOPED_TRACE(pid);
    auto identity = capture(pid);
    ASSERT_TRUE(identity.ok()) << identity.error();
    EXPECT_FALSE(identity->has_value());
    auto marker = process_start_marker(pid);
    ASSERT_TRUE(marker.ok());
    EXPECT_FALSE(marker->has_value());
    EXPECT_EQ(any.matches(pid).value_or(Match::same), Match::gone);
  }
}

// The boot time behind every marker is read once: a wall-clock step that
// moves the kernel's btime afterwards changes no verdict.
TEST(ProcessIdentity, ClockStepBetweenCaptureAndMatch) {
  auto real = read_boot_time();
  ASSERT_TRUE(real.ok()) << real.error();
  std::atomic<int> reads{0};
  ProcessInspector inspector([&]() -> Result<std::int64_t> {
    // Every later reading is an hour off, as after the clock was stepped.
    return *real + (reads++ == 0 ? 0 : 3600);
  });
  auto child = start_sleeper(fdlist());
  auto identity = capture_started(child.pid(), fdlist(), inspector);
  EXPECT_EQ(identity.matches(child.pid(), inspector).value_or(Match::gone), Match::same);
  EXPECT_EQ(reads.load(), 1);
  // The system inspector agrees with the injected one's first reading.
  EXPECT_EQ(identity.matches(child.pid()).value_or(Match::gone), Match::same);

  // A second inspector that read the stepped clock sees a different process,
  // which is why the reading is kept.
  ProcessInspector stepped([&]() -> Result<std::int64_t> { return *real + 3600; });
  EXPECT_EQ(identity.matches(child.pid(), stepped).value_or(Match::gone), Match::different);
}

// One run of the host: its own reading of the kernel's boot time (which a
// step of the wall clock moves), the boot it runs in, and the boot record in
// a runtime home.
std::unique_ptr<ProcessInspector> host_run(std::int64_t boot_time, std::string boot_id,
                                           std::optional<std::filesystem::path> record) {
  return std::make_unique<ProcessInspector>(
      [boot_time]() -> Result<std::int64_t> { return boot_time; },
      [boot_id]() -> Result<std::string> { return boot_id; }, [record] { return record; });
}

mode_t mode_of(const std::filesystem::path &p) {
  struct stat info {};
  return ::stat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : static_cast<mode_t>(-1);
}

// A process recorded by one run of the host is recognised by the next, in the
// same boot, though the wall clock was stepped by an hour in between.
TEST(ProcessIdentity, ClockStepBetweenTwoRunsOfTheHost) {
  auto real = read_boot_time();
  ASSERT_TRUE(real.ok()) << real.error();
  testlib::TempDir home;
  const auto record = home / "desktop" / "boot-time.json";
  auto child = start_sleeper(fdlist());

  auto identity = capture_started(child.pid(), fdlist(), *host_run(*real, "boot-1", record));
  auto kept = read_boot_record(record);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->boot_id, "boot-1");
  EXPECT_EQ(kept->boot_time, *real);
  EXPECT_EQ(mode_of(record), 0600u);
  EXPECT_EQ(mode_of(home / "desktop"), 0700u);

  auto next_run = host_run(*real + 3600, "boot-1", record);
  EXPECT_EQ(process_start_marker(child.pid(), *next_run).value_or(std::nullopt),
            identity.start_marker);
  EXPECT_EQ(identity.matches(child.pid(), *next_run).value_or(Match::gone), Match::same);

  // After a reboot the record is of no use: the new boot's reading replaces it.
  auto after_reboot = host_run(*real + 3600, "boot-2", record);
  EXPECT_EQ(identity.matches(child.pid(), *after_reboot).value_or(Match::gone), Match::different);
  kept = read_boot_record(record);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->boot_id, "boot-2");
  EXPECT_EQ(kept->boot_time, *real + 3600);
}

TEST(ProcessIdentity, BootRecordThatIsNoneIsReplacedAndAMissingHomeIsNotMade) {
  auto real = read_boot_time();
  ASSERT_TRUE(real.ok()) << real.error();
  testlib::TempDir home;
  const auto record = home / "desktop" / "boot-time.json";
  auto child = start_sleeper(fdlist());
  std::filesystem::create_directories(record.parent_path());
  for (const char *text : {"not json", R"({"bootId":"boot-1"})", R"({"bootId":"","bootTime":1})",
                           R"({"bootId":"boot-1","bootTime":"1"})"}) {
    SCOPED_TRACE(text);
    testlib::write_file(record, text);
    auto run = host_run(*real, "boot-1", record);
    ASSERT_TRUE(process_start_marker(child.pid(), *run).ok());
    auto kept = read_boot_record(record);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->boot_time, *real);
  }

  // No runtime home yet: the reading is kept in memory and nothing is made,
  // until the home exists.
  std::atomic<bool> home_exists{false};
  const auto later = home / "later";
  ProcessInspector run([&]() -> Result<std::int64_t> { return *real; },
                       []() -> Result<std::string> { return std::string("boot-1"); },
                       [&]() -> std::optional<std::filesystem::path> {
                         if (!home_exists) return std::nullopt;
                         return later / "desktop" / "boot-time.json";
                       });
  auto identity = capture_started(child.pid(), fdlist(), run);
  EXPECT_FALSE(std::filesystem::exists(later));
  home_exists = true;
  EXPECT_EQ(identity.matches(child.pid(), run).value_or(Match::gone), Match::same);
  auto kept = read_boot_record(later / "desktop" / "boot-time.json");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->boot_time, *real);
}

// The host's own inspector keeps the record in the runtime home's desktop
// directory, and only once the home is there.
TEST(ProcessIdentity, SystemInspectorRecordsTheBootInTheRuntimeHome) {
  testlib::TempDir dir;
  const auto home = dir / "home";
  ::setenv("OSTREL_SERVER_HOME", home.c_str(), 1);
  auto child = start_sleeper(fdlist());
  auto identity = capture_started(child.pid(), fdlist());
  EXPECT_FALSE(std::filesystem::exists(home));

  std::filesystem::create_directories(home);
  EXPECT_EQ(identity.matches(child.pid()).value_or(Match::gone), Match::same);
  auto kept = read_boot_record(home / "desktop" / "boot-time.json");
  ::unsetenv("OSTREL_SERVER_HOME");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->boot_id, read_boot_id().value_or(""));
  auto seconds = std::stoll(identity.start_marker.substr(0, identity.start_marker.find('.')));
  EXPECT_LE(kept->boot_time, seconds);
}

TEST(ProcessIdentity, BootIdFromProc) {
  auto id = read_boot_id();
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_THAT(*id, MatchesRegex("[0-9a-f-]{36}"));
  testlib::TempDir proc;
  std::filesystem::create_directories(proc / "sys" / "kernel" / "random");
  testlib::write_file(proc / "sys" / "kernel" / "random" / "boot_id", " abc \n");
  EXPECT_EQ(read_boot_id(proc.path()).value_or(""), "abc");
  testlib::write_file(proc / "sys" / "kernel" / "random" / "boot_id", "\n");
  EXPECT_FALSE(read_boot_id(proc.path()).ok());
}

// The form `ps -ww -o command=` prints in a UTF-8 locale.
TEST(ProcessIdentity, CommandLineInTheFormPsPrints) {
  using namespace std::string_literals;
  const struct {
    const char *name;
    std::string raw;
    std::string shown;
  } cases[] = {
      {"arguments", "/bin/prog\0--a\0b c\0"s, "/bin/prog --a b c"},
      {"empty argument", "/bin/prog\0\0x\0"s, "/bin/prog  x"},
      {"tab", "/bin/prog\0a\tb\0"s, "/bin/prog a?b"},
      {"newline", "/bin/prog\0a\nb\0"s, "/bin/prog a b"},
      {"trailing newline", "/bin/prog\0end\n\0"s, "/bin/prog end"},
      {"other controls", "p\0\r\x1b[0m\x7f\0"s, "p ??[0m?"},
      {"C1 control", "p\0a\xc2\x85z\0"s, "p a?z"},
      {"UTF-8 text", "p\0\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\0"s, "p \xc3\xa9t\xc3\xa9 \xe6\x97\xa5"},
      {"byte that is not UTF-8", "p\0a\xffz\0"s, "p a?z"},
      {"cut sequence", "p\0a\xe2\x82 z\0"s, "p a?? z"},
      {"surrogate", "p\0\xed\xa0\x80\0"s, "p ???"},
      {"leading and trailing blanks", "\t p \0"s, "? p"},
      {"already in that form", "/bin/prog a?b"s, "/bin/prog a?b"},
      {"line separator", "p\0a\xe2\x80\xa8z\0"s, "p a?z"},
      {"unassigned", "p\0a\xcd\xb8z\0"s, "p a?z"},
      {"noncharacters", "p\0\xef\xbf\xbf \xef\xb7\x90\0"s, "p ? ?"},
      {"beyond U+10FFFF", "p\0a\xf4\x90\x80\x80z\0"s, "p a?z"},
      {"overlong", "p\0\xf0\x80\x80\x80\0"s, "p ????"},
      // From a byte that starts no sequence on, every byte outside ASCII is "?"
      // and every control ".", as in a C locale.
      {"invalid lead byte", "p\0x\xc0y\xc3\xa9\tz\0"s, "p x?y??.z"},
      {"zero width and combining", "p\0a\xe2\x80\x8b\xcc\x81\0"s,
       "p a\xe2\x80\x8b\xcc\x81"},
      {"four bytes", "p\0\xf0\x9f\x98\x80\0"s, "p \xf0\x9f\x98\x80"},
      {"no final NUL, final space", "p\0a "s, "p a"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ps_command_line(c.raw), c.shown);
    EXPECT_EQ(ps_command_line(c.shown), c.shown);
  }
}

// The C locale's form: controls and DEL as ".", other bytes outside ASCII as "?".
TEST(ProcessIdentity, CommandLineInTheFormPsPrintsInACLocale) {
  using namespace std::string_literals;
  EXPECT_EQ(ps_command_line_c_locale("/bin/prog\0a\tb\0"s), "/bin/prog a.b");
  EXPECT_EQ(ps_command_line_c_locale("p\0\xc3\xa9\x7f\xe2\x80\xa8\nx\0"s), "p ??.??? x");
  EXPECT_EQ(ps_command_line_c_locale("p ??.??? x"), "p ??.??? x");
}

// Only the first 131,071 bytes are read; a character cut there, or one that
// would end right at the limit, is not shown whole.
TEST(ProcessIdentity, CommandLineAsLongAsPsReads) {
  using namespace std::string_literals;
  const std::string e = "\xc3\xa9";
  auto line = [](std::size_t before, const std::string &tail) {
    return "p\0"s + std::string(before - 2, 'a') + tail + "\0"s;
  };
  EXPECT_EQ(ps_command_line(line(131'071, "bbb")), "p " + std::string(131'069, 'a'));
  EXPECT_EQ(ps_command_line(line(131'070, e)), "p " + std::string(131'068, 'a') + "?");
  EXPECT_EQ(ps_command_line(line(131'069, e)), "p " + std::string(131'067, 'a'));
  EXPECT_EQ(ps_command_line(line(131'068, e)), "p " + std::string(131'066, 'a') + e);
  EXPECT_EQ(ps_command_line_c_locale(line(131'069, e)), "p " + std::string(131'067, 'a') + "??");
}

// The output of `/bin/ps -ww -p <pid> -o command=` in a locale (UTF-8 unless
// told), trimmed.
std::string ps_output(pid_t pid, const char *locale = "C.UTF-8") {
  platform::SpawnOptions options;
  options.program = "/bin/ps";
  options.args = {"-ww", "-p", std::to_string(pid), "-o", "command="};
  options.environment.remove("LANG").remove("LANGUAGE");
  options.environment.set("LC_ALL", locale);
  options.stdout_mode = platform::Stdio::pipe;
  auto child = platform::spawn(options);
  if (!child.ok()) throw std::runtime_error(child.error());
  auto out = child->take_stdout();
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out.get(), buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  (void)child->wait();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Command lines of processes this test starts, as ps prints them under
// C.UTF-8 and under C, against our two forms of the same raw bytes; an
// identity whose command line a peer took from either ps matches the process.
TEST(ProcessIdentity, CommandLinesAsTheSystemPsPrintsThem) {
  const std::string prefix = fdlist().string() + '\0' + "--sleep-ms" + '\0' + "20000" + '\0';
  // Three arguments that put the last one's final character at `offset` of
  // the raw command line: around the 131,071 bytes ps reads.
  auto long_args = [&](std::size_t offset, const std::string &last) {
    const std::size_t fill = offset - prefix.size() - 2 * 60'001;
    return std::vector<std::string>{std::string(60'000, 'a'), std::string(60'000, 'b'),
                                    std::string(fill, 'c') + last};
  };
  const std::string e_acute = "\xc3\xa9";
  const struct {
    const char *name;
    std::vector<std::string> args;
  } cases[] = {
      {"plain", {"one", "two words"}},
      {"controls", {"tab\there", "two\nlines", "cr\rx", "esc\x1b[1m", "del\x7f", ""}},
      {"C1 controls", {"c1\xc2\x85", "csi\xc2\x9b"}},
      {"printable text", {"\xc3\xa9t\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87", "\xf0\x9f\x98\x80"}},
      {"not printable", {"ls\xe2\x80\xa8x", "un\xcd\xb8x", "non\xef\xbf\xbf\xef\xb7\x90x"}},
      {"beyond U+10FFFF", {"a\xf4\x90\x80\x80z", "b\xf4\xbf\xbf\xbfz"}},
      {"zero width, combining, private use",
       {"z\xe2\x80\x8b", "c\xcc\x81", "p\xee\x80\x80", "t\xf3\xa0\x81\x81", "h\xc2\xad"}},
      {"bytes that are not UTF-8", {"s\xed\xa0\x80", "o\xf0\x80\x80\x80", "cut\xe4\xb8", "f\xff"}},
      {"after a broken lead byte", {"x\xc0y", "\xc3\xa9\tz"}},
      {"longer than ps reads", long_args(131'080, "d")},
      {"a character cut at the limit", long_args(131'072, e_acute)},
      {"a character ending at the limit", long_args(131'071, e_acute)},
      {"a character ending before it", long_args(131'070, e_acute)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto child = start_sleeper(fdlist(), 20000, c.args);
    auto identity = capture_started(child.pid(), fdlist());
    std::string raw = prefix;
    for (const auto &arg : c.args) raw += arg + '\0';
    ASSERT_EQ(testlib::read_file("/proc/" + std::to_string(child.pid()) + "/cmdline"), raw);

    const std::string utf8 = ps_output(child.pid(), "C.UTF-8");
    const std::string c_locale = ps_output(child.pid(), "C");
    EXPECT_EQ(ps_command_line(raw), utf8);
    EXPECT_EQ(identity.command_line, utf8);
    EXPECT_EQ(ps_command_line_c_locale(raw), c_locale);
    for (const auto &shown : {utf8, c_locale}) {
      ProcessIdentity from_ps{identity.start_marker, identity.executable, shown};
      EXPECT_EQ(from_ps.matches(child.pid()).value_or(Match::gone), Match::same) << shown.substr(0, 200);
    }
    ProcessIdentity other{identity.start_marker, identity.executable, "x" + c_locale};
    EXPECT_EQ(other.matches(child.pid()).value_or(Match::gone), Match::different);
  }
}

// Identities that other processes of the platform write take the command line
// from ps; arguments with control characters must not make them "different".
TEST(ProcessIdentity, CommandLineAsPsPrintsItIsTheSameProcess) {
  const std::vector<std::string> args = {
      "tab\there",  "two\nlines",        "cr\rx", "esc\x1b[1m", "del\x7f",
      "c1\xc2\x85", "\xc3\xa9t\xc3\xa9", ""};
  auto child = start_sleeper(fdlist(), 20000, args);
  auto identity = capture_started(child.pid(), fdlist());
  const std::string shown = ps_output(child.pid());
  EXPECT_EQ(identity.command_line, shown);

  ProcessIdentity from_ps{identity.start_marker, identity.executable, shown};
  EXPECT_EQ(from_ps.matches(child.pid()).value_or(Match::gone), Match::same);
  // A record written raw by an earlier host reads the same way.
  std::string raw = fdlist().string() + " --sleep-ms 20000";
  for (const auto &arg : args) raw += " " + arg;
  ProcessIdentity written_raw{identity.start_marker, identity.executable, raw};
  EXPECT_EQ(written_raw.matches(child.pid()).value_or(Match::gone), Match::same);
  ProcessIdentity other{identity.start_marker, identity.executable, shown + "x"};
  EXPECT_EQ(other.matches(child.pid()).value_or(Match::gone), Match::different);
}

TEST(ProcessIdentity, BootTimeErrorsReachTheCaller) {
  ProcessInspector broken([]() -> Result<std::int64_t> { return fail("no clock"); });
  auto child = start_sleeper(fdlist());
  auto marker = process_start_marker(child.pid(), broken);
  EXPECT_EQ(marker.error(), "failed to inspect process start time for pid=" +
                                std::to_string(child.pid()) + ": no clock");
}

TEST(ProcessIdentity, WaitForExit) {
  auto child = start_sleeper(fdlist(), 60000);
  auto identity = capture_started(child.pid(), fdlist());
  // With no time left: one check, still running.
  auto at_once = wait_for_exit(identity, child.pid(), 0ms);
  ASSERT_TRUE(at_once.ok());
  EXPECT_FALSE(*at_once);

  // The waiter polls: it goes to sleep once per check while the process runs.
  std::atomic<pid_t> waiter_id{0};
  std::optional<Result<bool>> exited;
  std::thread waiter([&] {
    waiter_id = testlib::current_thread_id();
    exited = wait_for_exit(identity, child.pid(), 60s);
  });
  while (waiter_id.load() == 0) std::this_thread::yield();
  const long first_sleeps = testlib::voluntary_switches(waiter_id.load());
  bool polled = false;
  for (auto deadline = Clock::now() + 30s; !polled && Clock::now() < deadline;) {
    polled = testlib::voluntary_switches(waiter_id.load()) >= first_sleeps + 3;
    if (!polled) std::this_thread::sleep_for(5ms);
  }
  // Reaped at once, so the next check finds it gone.
  EXPECT_TRUE(child.signal(SIGKILL).ok());
  (void)child.wait();
  const auto exit_time = Clock::now();
  waiter.join();
  const auto noticed = Clock::now();
  EXPECT_TRUE(polled) << "the waiter did not check again while the process ran";
  ASSERT_TRUE(exited && exited->ok()) << (exited ? exited->error() : "no answer");
  EXPECT_TRUE(**exited);
  // Polled every 30 ms: an order of magnitude above that, so only a far
  // coarser poll (or the minute's deadline) fails it.
  EXPECT_LT(noticed - exit_time, 2s);
}

TEST(ProcessIdentity, ExecutableThroughASymlinkOrDeleted) {
  testlib::TempDir dir;
  std::filesystem::copy_file(fdlist(), dir / "prog");
  std::filesystem::create_symlink(dir / "prog", dir / "link");
  EXPECT_TRUE(same_executable((dir / "link").string(), (dir / "prog").string()));
  EXPECT_TRUE(same_executable(" " + (dir / "link").string() + "\n", (dir / "prog").string()));
  EXPECT_FALSE(same_executable("link", (dir / "prog").string()));
  EXPECT_EQ(normalize_executable(" rel/prog "), "rel/prog");
  EXPECT_EQ(normalize_executable((dir / "missing").string()), (dir / "missing").string());

  // Started through the link, recorded as the target.
  auto child = start_sleeper(dir / "link");
  auto identity = capture_started(child.pid(), dir / "prog");
  EXPECT_EQ(identity.executable, (std::filesystem::canonical(dir.path()) / "prog").string());

  // An update replaces the program file: the running process keeps its
  // identity, and its executable reads without the kernel's " (deleted)".
  std::filesystem::remove(dir / "prog");
  std::filesystem::copy_file(fdlist(), dir / "prog");
  auto after = capture(child.pid());
  ASSERT_TRUE(after.ok() && after->has_value()) << after.error();
  EXPECT_EQ((*after)->executable, identity.executable);
  EXPECT_EQ(identity.matches(child.pid()).value_or(Match::gone), Match::same);
}

// /proc/<pid>/stat as the kernel writes it: pid, (comm), state, 18 more
// fields, then the start time in clock ticks since boot.
std::string stat_line(const std::string &pid, const std::string &comm, char state,
                      std::uint64_t start_ticks) {
  std::string line = pid + " (" + comm + ") " + state;
  for (int field = 4; field < 22; ++field) line += " " + std::to_string(field);
  return line + " " + std::to_string(start_ticks) + " 4096 12 0\n";
}

TEST(ProcessIdentity, StartMarkerFromProcFiles) {
  testlib::TempDir proc;
  testlib::write_file(proc / "stat", "cpu  1 2 3\nbtime 1767225600\nprocesses 9\n");
  ProcessInspector inspector([&] { return read_boot_time(proc.path()); }, proc.path());
  const auto hz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  const std::string what = "failed to inspect process start time for pid=42";
  const struct {
    const char *name;
    std::optional<std::string> stat;  // none: no /proc/42 at all
    std::string marker;               // empty: none
    std::string error;
  } cases[] = {
      {"running", stat_line("42", "prog", 'S', 3 * hz + hz / 4), "1767225603.250000", ""},
      {"name with spaces and parentheses", stat_line("42", "a) (b c) R", 'R', 10 * hz),
       "1767225610.000000", ""},
      {"zombie", stat_line("42", "prog", 'Z', 5 * hz), "", ""},
      {"no such process", std::nullopt, "", ""},
      {"empty file", "", "", ""},
      {"another pid", stat_line("43", "prog", 'S', 1), "", what + ": /proc returned pid=43"},
      {"cut short", "42 (prog) S 1 2 3\n", "",
       what + ": unreadable " + (proc / "42" / "stat").string()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(proc / "42");
    if (c.stat) {
      std::filesystem::create_directory(proc / "42");
      testlib::write_file(proc / "42" / "stat", *c.stat);
    }
    auto marker = process_start_marker(42, inspector);
    EXPECT_EQ(marker.error(), c.error);
    if (marker.ok()) {
      EXPECT_EQ(marker->value_or(""), c.marker);
    }
  }
  EXPECT_EQ(read_boot_time(proc / "none").error(),
            "failed to read " + (proc / "none" / "stat").string() + ": No such file or directory");
}

TEST(ProcessIdentity, ValidationTexts) {
  const struct {
    ProcessIdentity identity;
    const char *error;
  } cases[] = {
      {{" ", "", ""}, "processIdentity.startMarker is required"},
      {{"1.000000", "\t", ""}, "processIdentity.executable is required"},
      {{"1.000000", "/bin/x", " \n"}, "processIdentity.commandLine is required"},
      {{"1.000000", "/bin/x", "x"}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(validate(c.identity).error(), c.error);
  }
}

TEST(ProcessIdentity, JsonForm) {
  ProcessIdentity identity{"1767225600.042117", "/opt/x", "/opt/x --serve"};
  auto value = process_identity_json(identity);
  EXPECT_EQ(
      support::json::write_compact(value),
      R"({"startMarker":"1767225600.042117","executable":"/opt/x","commandLine":"/opt/x --serve"})");
  value["extra"] = 1;
  auto back = read_process_identity(value);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, identity);
  value.erase("executable");
  EXPECT_EQ(read_process_identity(value).error(), "missing field `executable`");
}

}  // namespace
}  // namespace ostrel::process_identity
