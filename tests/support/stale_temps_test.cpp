/*
 * Checks how leftover temporary files are recognised by name and removed. One test runs
 * atomic_temp_pid over a table of names, one lets write_atomic clean a folder as a side effect of
 * a write, and one calls remove_stale_temps directly with its own name and owner predicates. The
 * folder tests compare the full listing afterwards, so a file wrongly kept and a file wrongly
 * removed both show.
 */
#include "support/stale_temps.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/atomic_file.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::support {
namespace {

namespace fs = std::filesystem;
using testlib::names_in;

// The id of a process that has certainly ended: a child, reaped.
pid_t ended_pid() {
  // The child leaves through _exit so that it neither runs the test program's exit handlers nor
  // flushes its copied output buffers. The waitpid below matters too: until it is reaped, an ended
  // child still occupies its process id and would look alive to a probe by id.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(StaleTemps, RecognisesTheAtomicWritersNames) {
  // A match needs a leading dot, a name, a decimal pid without a leading zero, and a final .tmp in
  // lower case. The name may itself hold dots, so the pid is the last part before .tmp:
  // .name.with.dots.77.tmp gives 77.
  const std::pair<std::string, std::optional<pid_t>> cases[] = {
      {".registry.json.4242.tmp", 4242},
      {".a.1.tmp", 1},
      {".name.with.dots.77.tmp", 77},
      {".runtime-store.123456789.tmp", 123456789},
      {"registry.json.4242.tmp", std::nullopt},   // no leading dot
      {"..4242.tmp", std::nullopt},               // no name
      {".a.tmp", std::nullopt},                   // no pid
      {".a..tmp", std::nullopt},
      {".a.42x.tmp", std::nullopt},
      {".a.042.tmp", std::nullopt},
      {".a.1234567890.tmp", std::nullopt},        // beyond any pid
      {".a.42.tmp.bak", std::nullopt},
      {".a.42.TMP", std::nullopt},
      {".tmpAbC123", std::nullopt},
      {".ostrel-save-AbC123.tmp", std::nullopt},
  };
  for (const auto &[name, pid] : cases) EXPECT_EQ(atomic_temp_pid(name), pid) << name;
}

TEST(StaleTemps, AWriteRemovesOnlyTheTemporariesOfEndedWriters) {
  testlib::TempDir dir;
  const auto gone = std::to_string(ended_pid());
  const auto self = std::to_string(::getpid());
  // Only the first two names qualify for removal. The others belong to process 1 or to this test,
  // which are both running, or miss the pattern by the absent dot or the extra suffix.
  for (const std::string &name : std::vector<std::string>{
           ".t.json." + gone + ".tmp", ".other.json." + gone + ".tmp", ".t.json.1.tmp",
        ".u.json." + self + ".tmp", "t.json." + gone + ".tmp", ".t.json." + gone + ".tmp.keep"})
    testlib::write_file(dir / name, "x");
  // The link and the directory carry matching names with an ended pid, yet must stay, since only
  // regular files are cleaned up.
  fs::create_symlink("t.json", dir / (".link." + gone + ".tmp"));
  fs::create_directory(dir / (".dir." + gone + ".tmp"));
  fs::create_directory(dir / "sub");
  testlib::write_file(dir / "sub" / (".t.json." + gone + ".tmp"), "x");
  // Giving a file to another user needs root, so this case and its expected entry further down
  // depend on the same check.
  if (::geteuid() == 0) {
    // Another user's file is never ours to remove.
    testlib::write_file(dir / (".theirs." + gone + ".tmp"), "x");
    ASSERT_EQ(::chown((dir / (".theirs." + gone + ".tmp")).c_str(), 65534, 65534), 0);
  }

  // The write does the cleaning. It removes leftovers of ended writers for any target in the
  // folder, here .other.json as well as .t.json, but does not descend into sub.
  ASSERT_TRUE(write_atomic(dir / "t.json", "new").ok());

  std::vector<std::string> expected{".dir." + gone + ".tmp",   ".link." + gone + ".tmp",
                                    ".t.json." + gone + ".tmp.keep", ".t.json.1.tmp",
                                    ".u.json." + self + ".tmp", "sub",
                                    "t.json",                   "t.json." + gone + ".tmp"};
  if (::geteuid() == 0) expected.push_back(".theirs." + gone + ".tmp");
  // The order of the names depends on the digits of the pid, so the list is sorted at run time to
  // match the listing.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_EQ(names_in(dir / "sub"), std::vector<std::string>{".t.json." + gone + ".tmp"});
  EXPECT_EQ(testlib::read_file(dir / "t.json"), "new");
}

TEST(StaleTemps, OldTemporariesGoByAgeAndThoseOfGoneWritersAtOnce) {
  testlib::TempDir dir;
  auto is_temp = [](std::string_view name) { return name.starts_with(".mine-"); };
  // Answering false for each name says that no writer is known to be gone, which leaves age as the
  // only ground for removal.
  auto by_age = [](std::string_view) { return false; };
  auto age = [&](const std::string &name, std::time_t seconds) {
    testlib::write_file(dir / name, "x");
    // Access and modification time are both set back, so the file looks this many seconds old
    // without waiting.
    timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
  };
  age(".mine-old", 3 * 86400);
  age(".mine-fresh", 3600);
  age(".other-old", 3 * 86400);
  age(".mine-fresh-gone", 3600);
  // With a limit of 24 hours, .mine-old at 72 hours goes and the one-hour-old files stay.
  // .other-old is just as old but is not accepted by is_temp.
  remove_stale_temps(dir.path(), is_temp, by_age, std::chrono::hours(24));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".mine-fresh", ".mine-fresh-gone", ".other-old"}));
  // The second pass treats names ending in -gone as left by ended writers, so .mine-fresh-gone
  // goes although it is only an hour old.
  remove_stale_temps(
      dir.path(), is_temp, [](std::string_view name) { return name.ends_with("-gone"); }, std::chrono::hours(24));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".mine-fresh", ".other-old"}));
  // A folder that cannot be read is left alone without a failure.
  remove_stale_temps(dir / "missing", is_temp, by_age, std::chrono::hours(24));
}

}  // namespace
}  // namespace ostrel::support
