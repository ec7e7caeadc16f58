/*
 * Checks the reading of regular files under a byte limit, both in one call and split into an open
 * followed by a read of the opened file. The split form lets a test change the file between the
 * two steps. Further tests cover what the open refuses, what state the descriptor is in when
 * handed over, and how a missing file is told apart from other failures. Each test works in its
 * own TempDir.
 */
#include "support/fs/file_read.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "testlib/testlib.hpp"

namespace ostrel::support {
namespace {

using testing::HasSubstr;

TEST(FileRead, ReadsWholeFileWithinLimit) {
  testlib::TempDir dir;
  struct Case {
    std::string content;
    // The limit is inclusive: 5 bytes pass with a limit of 5 and fail with 4, and an empty file
    // passes with a limit of 0.
    std::uint64_t max;
    bool ok;
  } cases[] = {
      {"", 0, true},
      {"hello", 5, true},
      {"hello", 4, false},
      {std::string(1 << 20, 'x'), 1 << 20, true},
  };
  for (const auto &c : cases) {
    testlib::write_file(dir / "f", c.content);
    auto read = read_regular_file(dir / "f", c.max);
    ASSERT_EQ(read.ok(), c.ok) << c.content.size() << " max " << c.max;
    if (c.ok) {
      EXPECT_EQ(*read, c.content);
    } else {
      EXPECT_THAT(read.error(), HasSubstr("is larger than " + std::to_string(c.max) + " bytes"));
    }
  }
}

TEST(FileRead, FileThatGrowsAfterOpenIsReadWholeOrRefused) {
  testlib::TempDir dir;
  testlib::write_file(dir / "f", "abc");
  auto opened = open_regular_file(dir / "f");
  ASSERT_TRUE(opened.ok()) << opened.error();
  testlib::write_file(dir / "f", "abcdefgh");  // same inode, now longer than fstat said
  // The open recorded a size of 3, but 8 bytes are there now. Reading has to go on to the end of
  // the file, since stopping at the recorded size would return "abc".
  auto read = read_opened(*opened, dir / "f", 100);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "abcdefgh");

  auto again = open_regular_file(dir / "f");
  ASSERT_TRUE(again.ok());
  // At open the file held 8 bytes, under the limit of 10; it holds 50 when read. A limit checked
  // only against the recorded size would let this through.
  testlib::write_file(dir / "f", std::string(50, 'y'));
  auto refused = read_opened(*again, dir / "f", 10);
  EXPECT_THAT(refused.error(), HasSubstr("is larger than 10 bytes"));
}

TEST(FileRead, RefusesWhatIsNotARegularFile) {
  testlib::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "sub");
  struct Case {
    std::filesystem::path path;
    std::string error;
  } cases[] = {
      {dir / "fifo", "is not a regular file"},  // no writer: must not hang
      {dir / "sub", "is not a regular file"},
      {"/dev/null", "is not a regular file"},
      {dir / "missing", "No such file or directory"},
  };
  auto start = std::chrono::steady_clock::now();
  for (const auto &c : cases) {
    auto read = read_regular_file(c.path, 1024);
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_THAT(read.error(), HasSubstr(c.error)) << c.path;
    // The path must be in the message as well as the reason, so that a caller can pass the error
    // on unchanged.
    EXPECT_THAT(read.error(), HasSubstr(c.path.string()));
  }
  // A blocking open of the FIFO would wait for a writer for ever.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(FileRead, SymlinkFollowedOnlyWhenAllowed) {
  testlib::TempDir dir;
  testlib::write_file(dir / "target", "data");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  auto followed = read_regular_file(dir / "link", 100);
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(*followed, "data");
  // The same link that was just followed now fails with ELOOP, so the difference comes from the
  // option alone.
  auto refused = read_regular_file(dir / "link", 100, ReadOptions{.no_follow = true});
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), HasSubstr("Too many levels of symbolic links"));
}

TEST(FileRead, OpenedFileIsBlockingCloexecAndCarriesIdentity) {
  testlib::TempDir dir;
  testlib::write_file(dir / "f", "12345");
  auto opened = open_regular_file(dir / "f");
  ASSERT_TRUE(opened.ok());
  int flags = ::fcntl(opened->fd.get(), F_GETFL);
  // An open that must not wait on a FIFO can use O_NONBLOCK, but that flag may not remain on the
  // descriptor the caller gets.
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  EXPECT_TRUE(::fcntl(opened->fd.get(), F_GETFD) & FD_CLOEXEC);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(opened->info.st_ino, st.st_ino);
  EXPECT_EQ(opened->info.st_size, 5);
}

TEST(FileRead, OnlyAMissingFileCountsAsAbsent) {
  testlib::TempDir dir;
  auto missing = open_regular_file_if_exists(dir / "missing");
  ASSERT_TRUE(missing.ok()) << missing.error();
  // There are two layers here: the outer result says whether the lookup worked, the inner optional
  // whether there was a file.
  EXPECT_FALSE(missing->has_value());

  testlib::write_file(dir / "present", "x");
  auto present = open_regular_file_if_exists(dir / "present");
  ASSERT_TRUE(present.ok());
  EXPECT_TRUE(present->has_value());

  // Any other failure is an error, never "absent".
  testlib::write_file(dir / "file", "x");
  // The parent is a regular file, so the open fails with ENOTDIR instead of ENOENT. The file
  // cannot exist there, yet this still counts as an error.
  auto not_dir = open_regular_file_if_exists(dir / "file" / "below");
  EXPECT_THAT(not_dir.error(), HasSubstr("Not a directory"));
  std::filesystem::create_directory(dir / "sub");
  EXPECT_THAT(open_regular_file_if_exists(dir / "sub").error(), HasSubstr("is not a regular file"));
}

}  // namespace
}  // namespace ostrel::support
