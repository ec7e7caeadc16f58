/*
 * Exercises the log's file and console output: line format, level filter, size limit, file modes,
 * failures and writing from several threads. The fixture gives each test a temporary folder, a
 * plain file standing in as the console and a clock stopped at one instant, so whole lines can be
 * compared byte for byte. Tests write through a Facility, or through the process-wide log
 * functions once install has routed them, then read the results back. The log file starts over
 * when it would pass its limit, while the console keeps every line.
 */
#include "app/log_facility.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/log.hpp"
#include "support/utf8.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::app_log {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using ::testing::ElementsAre;
using testlib::names_in;

// 2026-03-04 05:06:07 UTC
const system_clock::time_point kTime = system_clock::from_time_t(1772600767);

// The newlines are dropped and a final newline adds no empty entry, so the count equals the number
// of lines written.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A console that the test can read back.
class Console {
 public:
  // The descriptor is owned here and closed by the destructor; settings merely lend its number to
  // a facility. The console therefore has to outlive the facility writing to it, which holds in
  // these tests because facilities are locals of the test body.
  explicit Console(const fs::path &path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  ~Console() { ::close(fd_); }
  int fd() const { return fd_; }
  std::string text() const { return testlib::read_file(path_); }

 private:
  fs::path path_;
  int fd_;
};

// The member order matters: console and logs are built from tmp. Destruction runs the other way,
// so the console is closed before the temporary folder goes.
struct LogFacility : ::testing::Test {
  testlib::TempDir tmp;
  Console console{tmp / "console.txt"};
  // The folder is not created here. Tests that skip create_directories rely on Facility::open to
  // make it and its parent.
  fs::path logs = tmp / "app" / "logs";

  Settings settings(std::size_t max_bytes = 40'000) {
    Settings s;
    s.directory = logs;
    s.product_name = "Ostrel";
    s.max_file_bytes = max_bytes;
    s.console_fd = console.fd();
    s.clock = [] { return kTime; };
    return s;
  }
  std::string file_text() const { return testlib::read_file(logs / "Ostrel.log"); }
  mode_t mode_of_file() const {
    struct stat st {};
    EXPECT_EQ(::stat((logs / "Ostrel.log").c_str(), &st), 0);
    // The mask drops the file type but keeps the special bits, so a stray setuid or sticky bit
    // would fail the comparison as well.
    return st.st_mode & 07777;
  }
};

TEST(LogLine, Format) {
  struct Case {
    system_clock::time_point time;
    log::Level level;
    std::string target, message, line;
  };
  // The 999 milliseconds are cut off, not rounded up to second 08. An empty message still leaves
  // the space after the target, and "{}" stays as written because the message is not a format
  // string here.
  const std::vector<Case> cases = {
      {kTime, log::Level::Info, "app_lib", "started",
       "[2026-03-04][05:06:07][INFO][app_lib] started\n"},
      {kTime + std::chrono::milliseconds(999), log::Level::Warn, "app_lib::network_proxy",
       "failed: x", "[2026-03-04][05:06:07][WARN][app_lib::network_proxy] failed: x\n"},
      {system_clock::from_time_t(0), log::Level::Error, "t", "",
       "[1970-01-01][00:00:00][ERROR][t] \n"},
      {system_clock::from_time_t(1767225599), log::Level::Debug, "t", "m",
       "[2025-12-31][23:59:59][DEBUG][t] m\n"},
      {kTime, log::Level::Trace, "t", "{}", "[2026-03-04][05:06:07][TRACE][t] {}\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(format_line(c.time, c.level, c.target, c.message), c.line);
}

TEST_F(LogFacility, WritesInfoAndAboveToConsoleAndFile) {
  auto facility = Facility::open(settings()).value();
  EXPECT_EQ(facility->file_path(), logs / "Ostrel.log");
  facility->write(log::Level::Trace, "app_lib", "trace");
  facility->write(log::Level::Debug, "app_lib", "debug");
  facility->write(log::Level::Info, "app_lib", "info");
  facility->write(log::Level::Warn, "app_lib::html_preview", "warn");
  facility->write(log::Level::Error, "app_lib", "error");
  // The trace and debug lines are absent from both outputs, so the level filter applies to the
  // console as much as to the file.
  const std::string expected =
      "[2026-03-04][05:06:07][INFO][app_lib] info\n"
      "[2026-03-04][05:06:07][WARN][app_lib::html_preview] warn\n"
      "[2026-03-04][05:06:07][ERROR][app_lib] error\n";
  EXPECT_EQ(file_text(), expected);
  EXPECT_EQ(console.text(), expected);
  EXPECT_EQ(mode_of_file(), 0600u);
}

TEST_F(LogFacility, AppendsToTheFileOfAnEarlierRun) {
  fs::create_directories(logs);
  testlib::write_file(logs / "Ostrel.log", "earlier\n");
  Facility::open(settings()).value()->write(log::Level::Info, "app_lib", "now");
  EXPECT_EQ(file_text(), "earlier\n[2026-03-04][05:06:07][INFO][app_lib] now\n");
}

TEST_F(LogFacility, TheFolderAndFileArePrivateAndTightenedWhenWider) {
  // With no umask, the modes seen below are the facility's own doing. A strict umask in the
  // environment could make a folder private by itself and hide a missing mode.
  const mode_t old_umask = ::umask(0);
  Facility::open(settings()).value()->write(log::Level::Info, "app_lib", "first");
  struct stat st {};
  ASSERT_EQ(::stat(logs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(mode_of_file(), 0600u);
  // As an earlier version left them.
  ASSERT_EQ(::chmod(logs.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((logs / "Ostrel.log").c_str(), 0644), 0);
  // Opening an existing folder and file must narrow them from 0755 and 0644, not just set modes on
  // creation.
  Facility::open(settings()).value()->write(log::Level::Info, "app_lib", "second");
  ::umask(old_umask);
  ASSERT_EQ(::stat(logs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(mode_of_file(), 0600u);
}

TEST_F(LogFacility, StaysWithinTheLimitKeepingOnlyTheCurrentFile) {
  auto facility = Facility::open(settings()).value();
  std::size_t previous = 0;
  bool started_over = false;
  std::string last;
  // Each line is 84 to 87 bytes long, so 3000 of them come to about 260,000 bytes and reach the
  // 40,000 limit several times.
  for (int i = 0; i < 3000; ++i) {
    last = "message number " + std::to_string(i);
    facility->write(log::Level::Info, "app_lib::workbench_sidecar_installer", last);
    auto size = fs::file_size(logs / "Ostrel.log");
    ASSERT_LE(size, 40'000u) << i;
    // Appending can only make the file grow, so a smaller size than after the previous write
    // proves that it started over.
    if (size < previous) started_over = true;
    previous = size;
  }
  EXPECT_TRUE(started_over);
  // No second file may appear, so the old content is dropped and not renamed to a backup.
  EXPECT_THAT(names_in(logs), ElementsAre("Ostrel.log"));
  auto lines = lines_of(file_text());
  ASSERT_FALSE(lines.empty());
  // Whole lines only, ending with the last one written; the file started over
  // on a line boundary, so its first line is a complete line too.
  std::regex shape(
      R"(\[2026-03-04\]\[05:06:07\]\[INFO\]\[app_lib::workbench_sidecar_installer\] message number \d+)");
  for (const auto &line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_THAT(lines.back(), ::testing::EndsWith(last));
  // The console got every line.
  EXPECT_EQ(lines_of(console.text()).size(), 3000u);
}

TEST_F(LogFacility, StartsOverExactlyWhenTheNextLineWouldPassTheLimit) {
  const std::string line = format_line(kTime, log::Level::Info, "t", "0123456789");
  // The line is 43 bytes, which makes the limit 129. Three lines fill it exactly; a fourth would
  // make 172, so the file is emptied first and ends up holding that one line.
  const std::size_t limit = line.size() * 3;
  auto facility = Facility::open(settings(limit)).value();
  for (int i = 0; i < 3; ++i) facility->write(log::Level::Info, "t", "0123456789");
  EXPECT_EQ(file_text().size(), limit);  // exactly at the limit is allowed
  facility->write(log::Level::Info, "t", "0123456789");
  EXPECT_EQ(file_text(), line);
}

TEST_F(LogFacility, AnOverlongLineIsCutToTheLimit) {
  auto facility = Facility::open(settings(100)).value();
  facility->write(log::Level::Info, "t", "first");
  std::string accents;
  for (int i = 0; i < 60; ++i) accents += "\xC3\xA9";
  // 34 bytes before the first accent: byte 99 is the second half of one.
  facility->write(log::Level::Info, "t", "ab" + accents);
  auto text = file_text();
  // Uncut, the line would take 155 bytes. After the 34 byte start, 32 accents of two bytes reach
  // 98, and the newline makes 99. Filling the last byte would split an accent, so the result stays
  // one short of the limit.
  EXPECT_EQ(text.size(), 99u);
  EXPECT_TRUE(support::is_valid_utf8(text));
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.rfind("[", 0), 0u);
  // The 38 bytes of the first line and the 99 of this one do not fit in 100 together, so the file
  // also started over.
  EXPECT_EQ(text.find("first"), std::string::npos);
}

TEST_F(LogFacility, ALogFileOverTheLimitFromAnEarlierRunStartsOver) {
  fs::create_directories(logs);
  // The old file is already 10,000 bytes over the limit, so even a short line cannot be appended
  // and none of the old text survives.
  testlib::write_file(logs / "Ostrel.log", std::string(50'000, 'x'));
  Facility::open(settings()).value()->write(log::Level::Info, "app_lib", "fresh");
  EXPECT_EQ(file_text(), "[2026-03-04][05:06:07][INFO][app_lib] fresh\n");
}

// A log that cannot be opened is an error of its own (start-up stops on it),
// not a console that quietly stands in for the file.
TEST_F(LogFacility, AFileThatCannotBeOpenedIsAnError) {
  fs::create_directories(tmp / "app");
  // A plain file takes the folder's name, so the folder cannot be created. Further down the roles
  // are swapped, and a folder takes the log file's name.
  testlib::write_file(logs, "a file where the directory should be");
  auto no_directory = Facility::open(settings());
  ASSERT_FALSE(no_directory.ok());
  EXPECT_THAT(no_directory.error(), ::testing::StartsWith("failed to open log file " +
                                                          (logs / "Ostrel.log").string() + ": "));
  fs::remove(logs);
  fs::create_directories(logs / "Ostrel.log");
  auto not_a_file = Facility::open(settings());
  ASSERT_FALSE(not_a_file.ok());
  EXPECT_THAT(not_a_file.error(), ::testing::EndsWith(": Is a directory"));
  // The install call must report the same failure, and the empty console shows that no part of
  // these attempts fell back to it.
  EXPECT_FALSE(install(settings()).ok());
  EXPECT_EQ(console.text(), "") << "nothing was written";
}

TEST_F(LogFacility, LinesFromManyThreadsStayWhole) {
  // The 3200 lines of 79 bytes need 252,800 bytes, well below this limit of 1,048,576. With the
  // default limit the file would start over and the line count below could not hold.
  auto facility = Facility::open(settings(1 << 20)).value();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&facility, t] {
      for (int i = 0; i < 400; ++i)
        facility->write(log::Level::Info, "thread" + std::to_string(t),
                        std::string(40, static_cast<char>('a' + t)));
    });
  }
  for (auto &thread : threads) thread.join();
  for (const auto &text : {file_text(), console.text()}) {
    auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 3200u);
    // The back-reference asks for 39 more copies of the first letter, so a line with another
    // thread's text mixed in does not match.
    std::regex shape(R"(\[2026-03-04\]\[05:06:07\]\[INFO\]\[thread(\d)\] ([a-h])\2{39})");
    for (const auto &line : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
      // The digit and the letter must belong to the same thread: thread3 writes d, and both sides
      // give 3.
      EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a');
    }
  }
}

TEST_F(LogFacility, InstallRoutesTheProcessLog) {
  auto facility = install(settings()).value();
  log::info("app_lib", "module=html_preview stage=register bytes={}", 12);
  log::debug("app_lib", "dropped");
  // An empty sink ends the routing, so the warning after it must not reach the file. The sink is
  // shared by the whole process, and leaving it set would carry it into later tests.
  log::set_sink({});
  log::warn("app_lib", "after uninstall");
  EXPECT_EQ(file_text(),
            "[2026-03-04][05:06:07][INFO][app_lib] module=html_preview stage=register bytes=12\n");
}

TEST_F(LogFacility, TheFileIsNotInheritedByChildren) {
  // The facility is kept in a variable so that its file is still open while the descriptors are
  // listed.
  auto facility = Facility::open(settings()).value();
  bool found = false;
  // On Linux this folder holds one link for each open descriptor of the process, named by its
  // number and pointing at the opened file.
  for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(entry.path(), ec);
    // A link that cannot be read is skipped, as are descriptors of other files.
    if (ec || target != logs / "Ostrel.log") continue;
    found = true;
    int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  // Without this check the test would pass even if the log file were not among the open
  // descriptors.
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace ostrel::app_log
