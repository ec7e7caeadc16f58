/*
 * Checks that a file is replaced as a whole: the content goes to a temporary file beside the
 * target, which is then moved over it. The tests look at three things after each write: the
 * target's content, its permission bits, and the directory listing, which shows whether a
 * temporary file was left behind. Failures are provoked at different steps, in serializing, in
 * creating the temporary file and in the move, and must leave the old target as it was.
 */
#include "support/fs/atomic_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "testlib/testlib.hpp"
#include "testlib/unprivileged.hpp"

namespace ostrel::support {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testlib::mode_of;
using testlib::names_in;

// Runs the body with the given umask and restores the old one.
template <class F>
void with_umask(mode_t mask, F body) {
  // The umask belongs to the whole process, so the body should not run beside threads that create
  // files.
  mode_t old = ::umask(mask);
  body();
  ::umask(old);
}

// The temporary file sits in the target's own directory, which keeps the move within one
// directory. The process id in its name keeps different processes apart, but not threads of one
// process.
TEST(AtomicFile, TempNameIsDotNamePidTmp) {
  std::string pid = std::to_string(::getpid());
  EXPECT_EQ(atomic_temp_path("/a/b/registry.json"), "/a/b/.registry.json." + pid + ".tmp");
  EXPECT_EQ(atomic_temp_path("plain"), ".plain." + pid + ".tmp");
  // A name that is not UTF-8 is replaced only when a fallback is given.
  EXPECT_EQ(atomic_temp_path("/d/bad\xff", "workbench-state"),
            "/d/.workbench-state." + pid + ".tmp");
  EXPECT_EQ(atomic_temp_path("/d/bad\xff"), "/d/.bad\xff." + pid + ".tmp");
  // Valid UTF-8 outside ASCII keeps its name even when a fallback is given.
  EXPECT_EQ(atomic_temp_path("/d/caf\xc3\xa9", "runtime-store"), "/d/.caf\xc3\xa9." + pid + ".tmp");
}

TEST(AtomicFile, WritesAndReplacesWithExactMode) {
  testlib::TempDir dir;
  auto target = dir / "state.json";
  // The mode is exact whatever the umask, and is never wider than asked.
  for (mode_t mask : {mode_t(022), mode_t(0), mode_t(0277)}) {
    // A umask of 0277 would cut 0600 down to 0400 at creation, so the mode has to be set
    // explicitly as well. A failed ASSERT leaves just this lambda, and the umask is still
    // restored.
    with_umask(mask, [&] {
      ASSERT_TRUE(write_atomic(target, "first").ok());
      EXPECT_EQ(testlib::read_file(target), "first");
      EXPECT_EQ(mode_of(target), 0600u) << "umask " << mask;
    });
  }
  testlib::write_file(dir / "other", "x");
  ::chmod((dir / "other").c_str(), 0644);
  // The file being replaced has mode 0644; the new one takes its mode from the argument and
  // inherits nothing from the old.
  ASSERT_TRUE(write_atomic(dir / "other", std::string(100000, 'z'), 0640).ok());
  EXPECT_EQ(testlib::read_file(dir / "other"), std::string(100000, 'z'));
  EXPECT_EQ(mode_of(dir / "other"), 0640u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other", "state.json"}));
}

TEST(AtomicFile, JsonIsIndentedWithFinalNewline) {
  testlib::TempDir dir;
  // ordered_json keeps the order of insertion, so zeta stays first here, while plain json sorts
  // its keys.
  nlohmann::ordered_json ordered = {{"zeta", 1}, {"alpha", {{"b", true}}}};
  ASSERT_TRUE(write_json_atomic(dir / "o.json", ordered).ok());
  EXPECT_EQ(testlib::read_file(dir / "o.json"),
            "{\n  \"zeta\": 1,\n  \"alpha\": {\n    \"b\": true\n  }\n}\n");
  nlohmann::json sorted = {{"zeta", 1}, {"alpha", 2}};
  ASSERT_TRUE(write_json_atomic(dir / "s.json", sorted).ok());
  EXPECT_EQ(testlib::read_file(dir / "s.json"), "{\n  \"alpha\": 2,\n  \"zeta\": 1\n}\n");
}

TEST(AtomicFile, SerializeFailureLeavesNothing) {
  testlib::TempDir dir;
  testlib::write_file(dir / "t.json", "old");
  // A lone 0xff byte is not valid UTF-8, and the JSON library throws when it has to dump it. The
  // writer must turn that into a failed status.
  nlohmann::ordered_json bad = {{"k", "\xff"}};
  auto status = write_json_atomic(dir / "t.json", bad);
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.error(),
              StartsWith("failed to serialize " + (dir / "t.json").string() + ": "));
  EXPECT_EQ(testlib::read_file(dir / "t.json"), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t.json"});
}

TEST(AtomicFile, StaleTempFromACrashIsReplaced) {
  testlib::TempDir dir;
  auto target = dir / "t.json";
  // The leftover must carry the very name the next write will use, which is possible because the
  // name depends on nothing but the path and this process id.
  testlib::write_file(atomic_temp_path(target), "left by a crash");
  ASSERT_TRUE(write_atomic(target, "new").ok());
  EXPECT_EQ(testlib::read_file(target), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t.json"});
}

TEST(AtomicFile, SymlinkAtTempNameIsNotFollowed) {
  testlib::TempDir dir;
  auto target = dir / "t.json";
  testlib::write_file(dir / "victim", "precious");
  // Opening the temporary name through this link would overwrite the victim, so the link itself
  // has to go first.
  std::filesystem::create_symlink(dir / "victim", atomic_temp_path(target));
  ASSERT_TRUE(write_atomic(target, "new").ok());
  EXPECT_EQ(testlib::read_file(dir / "victim"), "precious");
  EXPECT_EQ(testlib::read_file(target), "new");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"t.json", "victim"}));

  // A link at the target is replaced itself, never written through.
  std::filesystem::create_symlink(dir / "victim", dir / "linked.json");
  ASSERT_TRUE(write_atomic(dir / "linked.json", "replaced").ok());
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "linked.json"));
  EXPECT_EQ(testlib::read_file(dir / "linked.json"), "replaced");
  EXPECT_EQ(testlib::read_file(dir / "victim"), "precious");
}

// All four threads work out the same temporary name, so write_atomic itself must keep them from
// writing into one another's file.
TEST(AtomicFile, ConcurrentWritersOfOneTargetNeverMix) {
  testlib::TempDir dir;
  auto target = dir / "t.json";
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (char fill : {'a', 'b', 'c', 'd'}) {
    // The fill character is captured by value because each thread outlives its loop step; the rest
    // is captured by reference and lives until the joins.
    threads.emplace_back([&, fill] {
      for (int i = 0; i < 20; ++i)
        if (!write_atomic(target, std::string(200000, fill)).ok()) ++failures;
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::string content = testlib::read_file(target);
  ASSERT_EQ(content.size(), 200000u);
  // Which writer finishes last is open, so the content is compared with its own first character.
  EXPECT_EQ(content, std::string(200000, content[0]));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t.json"});
}

TEST(AtomicFile, FailuresLeaveTargetAndNoTemp) {
  testlib::TempDir dir;
  // The rename cannot put a file over a non-empty directory.
  std::filesystem::create_directories(dir / "busy" / "inside");
  // Here the temporary file is written in full before the move fails, so this is the case that
  // shows it being removed afterwards.
  auto status = write_atomic(dir / "busy", "x");
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.error(),
              StartsWith("failed to move " + atomic_temp_path(dir / "busy").string() + " to " +
                         (dir / "busy").string() + ": "));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "busy" / "inside"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"busy"});

  // A missing parent is the caller's to create.
  status = write_atomic(dir / "missing" / "t.json", "x");
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.error(), StartsWith("failed to create " +
                                         atomic_temp_path(dir / "missing" / "t.json").string()));
  EXPECT_THAT(status.error(), HasSubstr("No such file or directory"));

  // A path ending in a slash has an empty file name, from which no temporary name could be built.
  EXPECT_THAT(write_atomic(dir.path() / "", "x").error(), HasSubstr("has no file name"));
}

TEST(AtomicFile, ReadOnlyDirectoryFailsCleanly) {
  testlib::TempDir dir;
  testlib::write_file(dir / "t.json", "old");
  // Root is not bound by permission bits, so the write would succeed if the body ran privileged.
  testlib::run_unprivileged({dir.path()}, [&] {
    ::chmod(dir.path().c_str(), 0500);
    auto status = write_atomic(dir / "t.json", "new");
    ::chmod(dir.path().c_str(), 0700);
    // The directory is made writable again before this check, because a failed ASSERT returns at
    // once and would leave a directory that cannot be emptied.
    ASSERT_FALSE(status.ok());
    EXPECT_THAT(status.error(), HasSubstr("Permission denied"));
    EXPECT_EQ(testlib::read_file(dir / "t.json"), "old");
  });
}

}  // namespace
}  // namespace ostrel::support
