/*
 * Checks against real temporary directories that a file is created only under a name nobody holds.
 * The single-name call is tested first, then the generators that turn an attempt number into a
 * file name, then the numbered call that tries those names in turn. Every test that touches the
 * disk makes its own TempDir, so no state passes between tests. Failures are judged by the error
 * number and, where it matters, by the message text, the path and what is left on disk.
 */
#include "support/fs/exclusive_file.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testlib/testlib.hpp"

namespace ostrel::support {
namespace {

using testing::HasSubstr;

TEST(ExclusiveFile, CreatesOnlyNewFiles) {
  testlib::TempDir dir;
  auto created = create_exclusive(dir / "new.log", 0600, O_WRONLY | O_APPEND);
  ASSERT_TRUE(created.ok()) << created.error;
  EXPECT_EQ(created.path, dir / "new.log");
  EXPECT_TRUE(::fcntl(created.fd.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(::write(created.fd.get(), "abc", 3), 3);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new.log").c_str(), &st), 0);
  // No group or other permission bit may be set. A umask can only clear bits, so a 0600 request
  // passes here whatever the umask is.
  EXPECT_EQ(st.st_mode & 0077, 0u);

  auto again = create_exclusive(dir / "new.log");
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(again.error_number, EEXIST);
  EXPECT_THAT(again.error,
              HasSubstr("failed to create " + (dir / "new.log").string() + ": File exists"));
  // The refused second call must leave the first content alone; an open that truncated would empty
  // the file.
  EXPECT_EQ(testlib::read_file(dir / "new.log"), "abc");

  // A dangling link is an existing name, never a way to create its target.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "link");
  auto through_link = create_exclusive(dir / "link");
  EXPECT_EQ(through_link.error_number, EEXIST);
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

TEST(ExclusiveFile, NamePatterns) {
  struct Case {
    NumberedName name;
    std::vector<std::string> expected;  // attempts 0, 1, 2, 10
  } cases[] = {
      {dash_numbered("contacts-ui-2026-01-02-03-04-05", ".log"),
       {"contacts-ui-2026-01-02-03-04-05.log", "contacts-ui-2026-01-02-03-04-05-1.log",
        "contacts-ui-2026-01-02-03-04-05-2.log", "contacts-ui-2026-01-02-03-04-05-10.log"}},
      {paren_numbered("Weekly sync-2026-01-02", ".md"),
       {"Weekly sync-2026-01-02.md", "Weekly sync-2026-01-02 (1).md",
        "Weekly sync-2026-01-02 (2).md", "Weekly sync-2026-01-02 (10).md"}},
      {paren_numbered("noext", ""), {"noext", "noext (1)", "noext (2)", "noext (10)"}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ((std::vector<std::string>{c.name(0), c.name(1), c.name(2), c.name(10)}), c.expected);
  }
}

TEST(ExclusiveFile, NumberedCreationSkipsTakenNames) {
  testlib::TempDir dir;
  auto name = paren_numbered("minutes", ".md");
  testlib::write_file(dir / "minutes.md", "plain");
  testlib::write_file(dir / "minutes (1).md", "one");
  // Attempts 0 and 1 give the two names taken above, so attempt 2 is the first free one.
  auto created = create_exclusive_numbered(dir.path(), name, 9999, 0644);
  ASSERT_TRUE(created.ok()) << created.error;
  EXPECT_EQ(created.path, dir / "minutes (2).md");
  EXPECT_EQ(testlib::read_file(dir / "minutes.md"), "plain");
  EXPECT_EQ(testlib::read_file(dir / "minutes (1).md"), "one");
}

TEST(ExclusiveFile, NumberedCreationFailsWhenAllNamesAreTaken) {
  testlib::TempDir dir;
  auto name = dash_numbered("x", ".log");
  // The limit counts numbers, not attempts: the plain x.log comes before number 1, so a limit of 3
  // takes four files to exhaust.
  for (unsigned n = 0; n <= 3; ++n) testlib::write_file(dir / name(n), "");
  auto created = create_exclusive_numbered(dir.path(), name, 3);
  EXPECT_FALSE(created.ok());
  EXPECT_EQ(created.error_number, EEXIST);
  EXPECT_THAT(created.error, HasSubstr("numbers 1 to 3 are all taken"));
  EXPECT_FALSE(std::filesystem::exists(dir / "x-4.log"));
}

TEST(ExclusiveFile, NumberedCreationStopsAtOtherErrors) {
  testlib::TempDir dir;
  // Only a taken name is a reason to try the next number. A missing folder fails alike for every
  // number, so the path reported is still that of attempt 0.
  auto created = create_exclusive_numbered(dir / "missing", dash_numbered("x", ".log"), 9999);
  EXPECT_FALSE(created.ok());
  EXPECT_EQ(created.error_number, ENOENT);
  EXPECT_EQ(created.path, dir / "missing" / "x.log");

  // A generated name must be a single path component. EINVAL rather than ENOENT or EEXIST shows
  // that the name itself was refused.
  for (std::string bad : {"../escape", "a/b", "..", ""}) {
    auto refused = create_exclusive_numbered(
        dir.path(), [&](unsigned) { return bad; }, 5);
    EXPECT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error_number, EINVAL) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape"));
}

}  // namespace
}  // namespace ostrel::support
