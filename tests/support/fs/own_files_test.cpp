// The files the host keeps for itself: whatever stands at their path, the
// open returns at once, and only a regular file is taken.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "support/fs/private_files.hpp"
#include "testlib/obstacles.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drops the opened value and keeps only success or the error text, so that openers with different
// result types fit the one signature in Opener.
template <class T>
Status status_of(const Result<T> &result) {
  if (result.ok()) return ok();
  return fail(result.error());
}

struct Opener {
  const char *what;
  // Decides which error a directory must give: the system refuses to open one for writing, while a
  // read-only open succeeds and is refused by the file type check afterwards.
  bool writes;
  std::function<Status(const fs::path &)> open;
};

// Each entry is run against every obstacle and against a link, so a new way of opening is covered
// by adding a line here with the right writes value.
const Opener kOpeners[] = {
    {"append", true, [](const fs::path &p) { return status_of(open_private_append(p)); }},
    {"read", false, [](const fs::path &p) { return status_of(open_own_file(p, O_RDONLY)); }},
    {"lock", true, [](const fs::path &p) { return status_of(open_own_file(p, O_RDWR | O_CREAT, 0666)); }},
    {"replace", true,
     [](const fs::path &p) { return status_of(open_own_file(p, O_WRONLY | O_CREAT | O_TRUNC)); }},
};

TEST(OwnFiles, WhatIsNotARegularFileIsRefusedAndNeverBlocks) {
  testlib::TempDir dir;
  for (const auto obstacle : testlib::kObstacles) {
    for (const auto &opener : kOpeners) {
      SCOPED_TRACE(testlib::name_of(obstacle) + std::string(" / ") + opener.what);
      const fs::path path = dir / "own.log";
      testlib::put_obstacle(path, obstacle);
      Status opened = ok();
      // If the open hangs on a FIFO, the last callback is there to release it, so that the test
      // can report the hang instead of hanging itself.
      EXPECT_TRUE(testlib::returns_within(
          30s, [&] { opened = opener.open(path); }, [&] { testlib::release_fifo(path); }))
          << "the open hung";
      ASSERT_FALSE(opened.ok());
      // A folder opened for writing is refused by the open itself.
      EXPECT_EQ(opened.error(), obstacle == testlib::Obstacle::directory && opener.writes
                                    ? "Is a directory"
                                    : std::string(kNotRegularFile));
      // All openers use the same path, so the obstacle must be gone before the next one is put
      // there.
      fs::remove_all(path);
    }
  }
}

TEST(OwnFiles, ALinkIsRefusedAndAFileComesBackBlocking) {
  testlib::TempDir dir;
  testlib::write_file(dir / "target", "x");
  fs::create_symlink(dir / "target", dir / "link");
  for (const auto &opener : kOpeners) {
    SCOPED_TRACE(opener.what);
    // The link's target is a regular file, so the refusal is due to the link itself and not to
    // what it leads to.
    EXPECT_EQ(opener.open(dir / "link").error(), "Too many levels of symbolic links");
  }
  auto file = open_own_file(dir / "target", O_RDONLY);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(::fcntl(file->fd.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(file->fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(S_ISREG(file->info.st_mode));
  auto appended = open_private_append(dir / "new.log");
  ASSERT_TRUE(appended.ok()) << appended.error();
  EXPECT_EQ(testlib::mode_of(dir / "new.log"), 0600u);
}

}  // namespace
}  // namespace ostrel::support
