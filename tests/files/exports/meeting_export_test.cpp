// Meeting minutes export: file names, limits, numbering and folder checks.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "app/app_harness.hpp"
#include "files/exports/meeting_export.hpp"
#include "files/exports/meeting_export_file.hpp"
#include "files/files_fixture.hpp"
#include "testlib/obstacles.hpp"
#include "testlib/unprivileged.hpp"

namespace ostrel::files_test {
namespace {

using meeting_export_file::sanitize_title;
using meeting_export_file::save_markdown;

// Exercises the export of meeting minutes from the pure helpers outward: title to file stem, date
// shapes, then save_markdown against a real temporary folder, and last the export_minutes,
// validate_directory and downloads_dir entry points. A call that can fail hands back either its
// result or an error text, and most failing cases compare that text literally. Tests built on
// FilesTest get a fresh folder each, so names taken in one cannot shift the numbering in another.
TEST(MeetingTitle, Sanitising) {
  struct Case {
    std::string title, stem;
  } cases[] = {
      {"", "meeting"},
      {" . .. ", "meeting"},
      {"a: b/c?", "a_ b_c_"},
      {"tab\there\nline", "tab_here_line"},
      {" .x. ", "x"},
      {std::string(200, 'a'), std::string(160, 'a')},
      // 60 three-byte characters: 53 fit in 160 bytes.
      {[] { std::string s; for (int i = 0; i < 60; ++i) s += "会"; return s; }(),
       [] { std::string s; for (int i = 0; i < 53; ++i) s += "会"; return s; }()},
      {"\x7f<>|*\"\\", "_______"},
  };
  // Refused characters become one underscore each, without collapsing runs, so seven of them give
  // seven underscores. Dots and spaces at both ends are stripped, and a title with nothing left
  // falls back to "meeting".
  for (const auto &c : cases) EXPECT_EQ(sanitize_title(c.title), c.stem) << c.title;
}

TEST(MeetingDate, Shapes) {
  // Only the shape counts, not the calendar: "2026-13-45" passes because its digits and dashes
  // stand in the right places.
  for (const char *good : {"undated", "2026-12-31", "0000-00-00", "2026-13-45"})
    EXPECT_TRUE(meeting_export_file::is_meeting_date(good)) << good;
  // The last entry has full-width digits in its year, so the digit check must accept ASCII digits
  // only. "Undated" shows that the keyword is case-sensitive.
  for (const char *bad : {"Undated", "2026-1-31", "2026/12/31", "", "2026-12-311", "２０２６-12-31"})
    EXPECT_FALSE(meeting_export_file::is_meeting_date(bad)) << bad;
}

class MeetingExport : public FilesTest {};

TEST_F(MeetingExport, WritesNumberedNamesNeverTouchingExisting) {
  auto first = save_markdown(root().string(), "Plan: Q1", "2026-01-02", "# one");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, root() / "Plan_ Q1-2026-01-02.md");
  EXPECT_EQ(testlib::read_file(*first), "# one");
  // Taking "(1)" by hand leaves two names occupied, the plain one and "(1)", so the next save has
  // to move on to "(2)".
  write("Plan_ Q1-2026-01-02 (1).md", "kept");
  auto third = save_markdown(root().string(), "Plan: Q1", "2026-01-02", "# three");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*third, root() / "Plan_ Q1-2026-01-02 (2).md");
  EXPECT_EQ(testlib::read_file(root() / "Plan_ Q1-2026-01-02 (1).md"), "kept");
  EXPECT_EQ(testlib::read_file(*first), "# one");

  // An empty title and an empty body are both valid; the file is still created under the fallback
  // stem.
  auto undated = save_markdown(root().string(), "", "undated", "");
  ASSERT_TRUE(undated);
  EXPECT_EQ(*undated, root() / "meeting-undated.md");
}

TEST_F(MeetingExport, LimitsAndChecksInOrder) {
  // The limit is inclusive: exactly kMaxMinutesBytes is written, and the table below shows that
  // one byte more is refused.
  std::string full(meeting_export_file::kMaxMinutesBytes, 'm');
  auto written = save_markdown(root().string(), "big", "undated", full);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(fs::file_size(*written), full.size());

  fs::path file = write("plain.txt", "");
  struct Case {
    std::string directory, date;
    std::size_t size;
    std::string error;
  } cases[] = {
      {root().string(), "undated", full.size() + 1, "Meeting minutes exceed export size limit"},
      {root().string(), "2026/01/01", 1, "Invalid meeting date"},
      {"relative", "bad", 1, "Export directory is unavailable"},
      {"", "undated", 1, "Export directory is unavailable"},
      {file.string(), "undated", 1, "Export directory is unavailable"},
      {(root() / "missing").string(), "undated", 1, "Export directory is unavailable"},
  };
  // The row with "relative" and "bad" has two faults and reports the folder, which fixes the
  // order: the folder is checked before the date.
  for (const auto &c : cases) {
    auto result = save_markdown(c.directory, "t", c.date, std::string(c.size, 'x'));
    ASSERT_FALSE(result) << c.directory;
    EXPECT_EQ(result.error(), c.error) << c.directory;
  }
  // A chosen folder that does not exist is refused, not created.
  EXPECT_FALSE(fs::exists(root() / "missing"));
}

TEST_F(MeetingExport, TooManySameNamesAndOtherCreateErrors) {
  write("t-undated.md", "");
  // With the plain name this occupies 10000 names, so the numbering runs out at 9999 and the save
  // must give up with its own error.
  for (int i = 1; i <= 9999; ++i) write("t-undated (" + std::to_string(i) + ").md", "");
  auto result = save_markdown(root().string(), "t", "undated", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Too many files with the same meeting name");

  fs::path locked = mkdir("locked");
  // Mode bits do not hold back root, so the refusal can only be seen from an unprivileged process.
  testlib::run_unprivileged({root()}, [&] {
    ::chmod(locked.c_str(), 0500);
    // The result is kept and the mode restored before any assertion, because a failing ASSERT
    // returns at once and would leave the folder locked.
    auto refused = save_markdown(locked.string(), "t", "undated", "x");
    ::chmod(locked.c_str(), 0700);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unable to export meeting minutes: Permission denied");
  });
}

TEST_F(MeetingExport, DefaultFolderIsMadeEvenWhenTheExportIsRefused) {
  fs::path downloads = root() / "Downloads" / "Ostrel";
  // With no chosen folder the default one is used and created, parents included, before the date
  // is looked at. That is why it exists after this failure.
  auto refused = meeting_export::export_minutes(std::nullopt, downloads, "t", "bad", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid meeting date");
  EXPECT_TRUE(fs::is_directory(downloads));
  auto written = meeting_export::export_minutes(std::nullopt, downloads, "t", "undated", "x");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, (downloads / "t-undated.md").string());
  // With neither a chosen nor a default folder there is nowhere to write, and that gets a separate
  // error.
  EXPECT_EQ(meeting_export::export_minutes(std::nullopt, std::nullopt, "t", "undated", "").error(),
            "unknown path");
}

TEST_F(MeetingExport, ValidationLeavesNothingBehind) {
  EXPECT_TRUE(meeting_export::validate_directory(root().string()));
  // A successful check must not leave a probe file in the user's folder.
  EXPECT_TRUE(fs::is_empty(root()));
  EXPECT_EQ(meeting_export::validate_directory("rel").error(), "Export directory is unavailable");
  fs::path locked = mkdir("ro");
  testlib::run_unprivileged({root()}, [&] {
    ::chmod(locked.c_str(), 0500);
    auto status = meeting_export::validate_directory(locked.string());
    ::chmod(locked.c_str(), 0700);
    ASSERT_FALSE(status);
    // An existing folder that cannot be written to reports the system's reason, unlike the fixed
    // text for a relative path.
    EXPECT_EQ(status.error(), "Permission denied");
    EXPECT_TRUE(fs::is_empty(locked));
  });
}

}  // namespace
}  // namespace ostrel::files_test

namespace ostrel::files_test {
namespace {

using namespace std::chrono_literals;

// The user's folder settings are read without blocking: a FIFO in their
// place gives the plain Downloads folder instead of a hung export.
TEST(MeetingExportFolder, AFifoForTheUserDirsFileIsPassedOver) {
  testlib::TempDir dir;
  // Both variables point into the temporary tree, so the real user's folder settings cannot
  // influence the result.
  testlib::ScopedEnv home("HOME", dir.path().string());
  testlib::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  const auto user_dirs = dir / "config" / "user-dirs.dirs";
  fs::create_directories(user_dirs.parent_path());
  testlib::write_file(user_dirs, "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  // Shows first that the settings file is honoured; without this, the fallback at the end could
  // also mean that the file is never read.
  EXPECT_EQ(meeting_export::downloads_dir(), dir / "Fetched");
  fs::remove(user_dirs);
  testlib::put_obstacle(user_dirs, testlib::Obstacle::fifo);
  std::optional<fs::path> found;
  // Opening a FIFO for reading normally waits for a writer, so the call runs under a time limit.
  EXPECT_TRUE(testlib::returns_within(
      30s, [&] { found = meeting_export::downloads_dir(); },
      [&] { testlib::release_fifo(user_dirs); }))
      << "the export hung";
  EXPECT_EQ(found, dir / "Downloads");
}

}  // namespace
}  // namespace ostrel::files_test
