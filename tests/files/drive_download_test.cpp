// Saving drive downloads: the proposed name, the dialog, and the atomic write
// that leaves the target untouched when anything fails.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <regex>

#include "files/drive_files.hpp"
#include "files_fixture.hpp"

namespace ostrel::drive_files {
namespace {

using namespace files_test;

// The range constructor takes the whole string by length, so a zero byte inside it would not cut
// the content short.
shell::Bytes bytes_of(const std::string &text) { return shell::Bytes(text.begin(), text.end()); }

using DriveDownloadTest = FilesTest;

TEST_F(DriveDownloadTest, SavesUnderTheChosenPathWithOwnerOnlyMode) {
  fs::path target = root() / "report.pdf";
  answer_paths({target});
  // The suggested path only supplies the name shown in the dialog. Its folders "sub/dir" are not
  // created; the file goes where the answer points.
  auto saved = save_drive_file(dialogs(), "sub/dir/report.pdf", bytes_of("%PDF-data"));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, target.string());
  EXPECT_EQ(testlib::read_file(target), "%PDF-data");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask leaves only the permission bits, and 0600 gives group and others no access.
  EXPECT_EQ(info.st_mode & 0777, 0600);

  auto request = dialog_requests().back();
  EXPECT_EQ(request["kind"], "save");
  EXPECT_EQ(request["file_name"], "report.pdf");
  EXPECT_EQ(request["title"], "");
  EXPECT_TRUE(request["directory"].is_null());
  EXPECT_EQ(request["filters"], Json::array());
  // A single name in the folder also shows that no temporary file stayed behind.
  EXPECT_EQ(names_in(root()), std::vector<std::string>{"report.pdf"});
}

TEST_F(DriveDownloadTest, ProposedNameIsTheFinalComponent) {
  // A trailing slash and "." components are passed over, so "a/." proposes "a", while a leading
  // ".." does no harm as long as a real name follows.
  const std::pair<std::string, std::string> named[] = {
      {"dir/", "dir"}, {"a/./b.txt", "b.txt"}, {"../x.txt", "x.txt"}, {"a/.", "a"}};
  for (const auto &[suggested, proposed] : named) {
    answer_cancel();
    ASSERT_TRUE(save_drive_file(dialogs(), suggested, {}).ok()) << suggested;
    EXPECT_EQ(dialog_requests().back()["file_name"], proposed) << suggested;
  }
  const std::size_t shown = dialog_requests().size();
  // None of these ends in a usable name: they are empty, only a root, end in ".." or are not valid
  // UTF-8.
  for (const char *bad : {"", "/", "..", "a/..", "a/../", "bad\xFF"})
    EXPECT_EQ(save_drive_file(dialogs(), bad, {}).error(), "文件名无效") << bad;
  EXPECT_EQ(dialog_requests().size(), shown);  // refused without a dialog
}

TEST_F(DriveDownloadTest, CancelAndNonLocalAnswers) {
  answer_cancel();
  auto cancelled = save_drive_file(dialogs(), "a.txt", bytes_of("x"));
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(cancelled->is_null());
  EXPECT_TRUE(names_in(root()).empty());
  answer_paths({"https://example.invalid/a.txt"});
  EXPECT_EQ(save_drive_file(dialogs(), "a.txt", bytes_of("x")).error(), "无法解析保存路径");
  EXPECT_EQ(write_download("/", bytes_of("x")).error(), "保存路径无效");
}

TEST_F(DriveDownloadTest, ReplacesAnExistingFileAndSavesEmptyContent) {
  // The old content is longer than the new, so overwriting in place without truncating would leave
  // "new content that is long".
  fs::path target = write("existing.txt", "old content that is long");
  answer_paths({target});
  ASSERT_TRUE(save_drive_file(dialogs(), "existing.txt", bytes_of("new")).ok());
  EXPECT_EQ(testlib::read_file(target), "new");
  answer_paths({target});
  ASSERT_TRUE(save_drive_file(dialogs(), "existing.txt", {}).ok());
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(names_in(root()), std::vector<std::string>{"existing.txt"});
}

TEST_F(DriveDownloadTest, AWriteFailingHalfWayLeavesTheTargetIntact) {
  fs::path target = write("keep.bin", "original");
  // The file size limit makes the write stop part-way with EFBIG.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Ignoring it lets the write return an error instead.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges. Of the 256 KiB
  // written below, at most the first 64 KiB fit.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked only after the limit and the signal handler are restored, so a
  // failed assertion on it cannot leave them in force for later tests.
  auto status = write_download(target, shell::Bytes(256 * 1024, 7));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  ASSERT_FALSE(status.ok());
  // The temporary file's name varies from run to run, hence a pattern. It also shows that the file
  // is made in the target's own folder, where a rename stays within one file system.
  EXPECT_TRUE(std::regex_match(
      status.error(),
      std::regex("File too large at path \"" + root().string() + "/\\.ostrel-save-[A-Za-z0-9]{6}-[0-9a-f]{32}-[0-9]+-[0-9]+\\.tmp\"")))
      << status.error();
  EXPECT_EQ(testlib::read_file(target), "original");
  EXPECT_EQ(names_in(root()), std::vector<std::string>{"keep.bin"});
}

TEST_F(DriveDownloadTest, CreateAndRenameFailures) {
  fs::path dir = mkdir("target-is-a-folder");
  write("target-is-a-folder/inside", "x");
  // Here the temporary file can be created and the failure comes at the rename, since a file
  // cannot replace a directory. The two listings after it show that the temporary file is gone and
  // the folder's content is kept.
  EXPECT_EQ(write_download(dir, bytes_of("x")).error(),
            "failed to persist temporary file: Is a directory");
  EXPECT_EQ(names_in(root()), std::vector<std::string>{"target-is-a-folder"});
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"inside"});

  // Parent folders are not created: making the temporary file already fails, and the error names
  // its path, not the target's.
  auto missing = write_download(root() / "no/such/dir/file", bytes_of("x"));
  EXPECT_TRUE(std::regex_match(
      missing.error(),
      std::regex("No such file or directory at path \".*/no/such/dir/\\.ostrel-save-[A-Za-z0-9]{6}-[0-9a-f]{32}-[0-9]+-[0-9]+\\.tmp\"")))
      << missing.error();
}

}  // namespace
}  // namespace ostrel::drive_files
