// Staging attachments and folders into a workspace: limits checked before
// anything is written, names rewritten, nothing overwritten or left behind.

#include "files/chat_attachments.hpp"

#include <sys/stat.h>

#include <optional>
#include <regex>

#include "files_fixture.hpp"
#include "support/base64.hpp"
#include "support/crypto.hpp"
#include "support/hex.hpp"
#include "testlib/deep_tree.hpp"
#include "testlib/unprivileged.hpp"

namespace ostrel::chat_attachments {
namespace {

using namespace files_test;

// Exercises stage_chat_attachment and stage_chat_folder end to end: base64 text goes in, and the
// results are checked against what is really on disk. The tests share a workspace at root()/ws,
// which the fixture creates on request and lists afterwards, so a refused call can be shown to
// leave no entry there. Exact error strings matter throughout, because which message comes back
// shows which check ran first. The closing tests cover cleanup under a low descriptor limit and a
// workspace that cannot be written to.
constexpr const char *kSizeError = "Attachment is empty or exceeds 20 MiB";
constexpr const char *kEncodingError = "Invalid attachment encoding";

std::string b64(const std::string &bytes) { return support::encode_base64(bytes); }

class StagingTest : public FilesTest {
 protected:
  fs::path workspace() { return mkdir("ws"); }
  // Lists only the top level of the workspace, so each successful staging call adds one name
  // however many files it holds. The directory must exist, since the iterator throws on a missing
  // one; calling ws() first ensures that.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(root() / "ws"))
      names.push_back(e.path().filename());
    return names;
  }
  std::string ws() { return workspace().string(); }
};

TEST_F(StagingTest, StagesAFileUnderAFreshDirectory) {
  auto staged = stage_chat_attachment(ws(), "notes.txt", b64("hello"));
  ASSERT_TRUE(staged.ok()) << staged.error();
  const std::string path = (*staged)["path"];
  // The returned path is relative to the workspace. regex_match must match the whole string, so an
  // absolute path or an extra level would fail here.
  EXPECT_TRUE(
      std::regex_match(path, std::regex(R"(\.veltan-attachment-[A-Za-z0-9]{6}/input-notes\.txt)")))
      << path;
  EXPECT_EQ((*staged)["sha256"], support::encode_hex(support::sha256("hello")));
  // Comparing the whole dump pins the answer to exactly these two keys, which lookups by name
  // would not do.
  EXPECT_EQ(staged->dump(), Json({{"path", path}, {"sha256", (*staged)["sha256"]}}).dump());
  EXPECT_EQ(testlib::read_file(root() / "ws" / path), "hello");

  // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
  // 022, the checks below expect 0644 for the file and 0755 for its directory, so a private 0700
  // directory would fail.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat((root() / "ws" / path).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  ASSERT_EQ(::stat((root() / "ws" / path).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0777 & ~mask);

  auto again = stage_chat_attachment(ws(), "notes.txt", b64("hello"));
  ASSERT_TRUE(again.ok());
  // The same name and content staged twice must give two directories; only the random part of the
  // path differs.
  EXPECT_NE((*again)["path"], path);
  EXPECT_EQ(fs::path(std::string((*again)["path"])).filename(), "input-notes.txt");
  EXPECT_EQ((*again)["sha256"], (*staged)["sha256"]);
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(StagingTest, SizeAndEncodingAreCheckedBeforeTheWorkspace) {
  const std::string exact = b64(std::string(20 * kMiB, 'z'));
  // 20 MiB is 20,971,520 bytes, or 6,990,506 groups of three with two bytes over. That makes
  // 6,990,507 groups of four characters, the longest text that can still fit the limit.
  ASSERT_EQ(exact.size(), 27'962'028u);
  auto staged = stage_chat_attachment(ws(), "big.bin", exact);
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_EQ(fs::file_size(root() / "ws" / std::string((*staged)["path"])), 20 * kMiB);
  // Clears the accepted file so that entries() can be expected empty below; the next ws() call
  // makes the folder again.
  fs::remove_all(root() / "ws");

  // The '!' text is not base64 either, so getting the size error shows that length is judged
  // first. In the last case '9' stands for 111101, whose two low bits belong to no byte of
  // "hello"; the canonical text ends in '8', 111100.
  const std::pair<std::string, std::string> cases[] = {
      {"", kSizeError},
      {std::string(27'962'032, '!'), kSizeError},  // refused before decoding
      {std::string(27'962'028, 'A'), kSizeError},  // decodes to one byte above 20 MiB
      {"aGVsbG8", kEncodingError},
      {"aGVs\nbG8=", kEncodingError},
      {"a-_b", kEncodingError},
      {"aGVsbG9=", kEncodingError},  // non-zero unused bits
  };
  for (const auto &[text, error] : cases) {
    EXPECT_EQ(stage_chat_attachment(ws(), "x", text).error(), error) << text.substr(0, 12);
    EXPECT_TRUE(entries().empty());
  }
}

TEST_F(StagingTest, WorkspaceMustBeAFolderBelowTheRoot) {
  write("plain", "x");
  const std::pair<std::string, std::string> cases[] = {
      {"relative/ws", "Workspace must be an absolute directory"},
      {"/", "Workspace must be a folder below the filesystem root"},
      {(root() / "plain").string(), "Workspace must be a folder below the filesystem root"},
      {(root() / "missing").string(), "Workspace is unavailable"},
  };
  // Both entry points get valid content, so the workspace is the only thing that can be refused,
  // and they must word it alike.
  for (const auto &[dir, error] : cases) {
    EXPECT_EQ(stage_chat_attachment(dir, "n", b64("x")).error(), error) << dir;
    EXPECT_EQ(stage_chat_folder(dir, "n", {{"a", b64("x")}}).error(), error) << dir;
  }
  EXPECT_FALSE(fs::exists(root() / "missing"));
  // A workspace named through a link is used by its canonical path.
  fs::create_symlink(workspace(), root() / "link");
  auto staged = stage_chat_attachment((root() / "link").string(), "n", b64("x"));
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_EQ(entries().size(), 1u);
}

TEST_F(StagingTest, NamesAreSanitisedAndStayInsideTheStagingDirectory) {
  // The results fit slashes becoming underscores and leading dots then being dropped:
  // "../../evil.sh" gives ".._.._evil.sh", then "_.._evil.sh". A name of dots alone leaves just
  // the prefix, which is still a usable file name.
  const std::pair<std::string, std::string> names[] = {
      {"../../evil.sh", "input-_.._evil.sh"},
      {"/etc/passwd", "input-_etc_passwd"},
      {"..", "input-"},
  };
  for (const auto &[name, staged_name] : names) {
    auto staged = stage_chat_attachment(ws(), name, b64("x"));
    ASSERT_TRUE(staged.ok()) << staged.error();
    fs::path path = std::string((*staged)["path"]);
    EXPECT_EQ(path.filename(), staged_name);
    EXPECT_TRUE(fs::is_regular_file(root() / "ws" / path)) << path;
  }
  auto folder = stage_chat_folder(ws(), "../up", {{"a.txt", b64("x")}});
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(fs::path(folder->get<std::string>()).filename(), "input-_up");
  EXPECT_TRUE(fs::is_regular_file(root() / "ws" / folder->get<std::string>() / "a.txt"));
  EXPECT_FALSE(fs::exists(root() / "up"));
}

TEST_F(StagingTest, StagesAFolderWithItsRelativePaths) {
  // Empty files are accepted inside a folder, although an empty single attachment is refused. The
  // folder's own name has its slash replaced but keeps its space, while the files' relative paths
  // become real subdirectories.
  auto staged =
      stage_chat_folder(ws(), "Q3 report/final",
                        {{"a.txt", b64("")}, {"sub/b.txt", b64("")}, {"sub/deep/c", b64("12345")}});
  ASSERT_TRUE(staged.ok()) << staged.error();
  const std::string path = staged->get<std::string>();
  EXPECT_TRUE(std::regex_match(
      path, std::regex(R"(\.veltan-attachment-[A-Za-z0-9]{6}/input-Q3 report_final)")))
      << path;
  fs::path folder = root() / "ws" / path;
  EXPECT_EQ(fs::file_size(folder / "a.txt"), 0u);
  EXPECT_EQ(fs::file_size(folder / "sub/b.txt"), 0u);
  EXPECT_EQ(testlib::read_file(folder / "sub/deep/c"), "12345");
}

TEST_F(StagingTest, FolderCountsAndTotalsAreBounded) {
  // Exactly 1000 files is the highest count accepted; one more entry is added below to cross the
  // limit.
  std::vector<FolderFile> thousand;
  for (int i = 0; i < 1000; ++i) thousand.push_back({"f" + std::to_string(i), b64("x")});
  EXPECT_TRUE(stage_chat_folder(ws(), "many", thousand).ok());
  fs::remove_all(root() / "ws");

  // Refused before the workspace is looked at: it does not even exist here.
  const std::string missing = (root() / "nowhere").string();
  thousand.push_back({"extra", b64("x")});
  EXPECT_EQ(stage_chat_folder(missing, "n", thousand).error(),
            "A folder must contain between 1 and 1000 files");
  EXPECT_EQ(stage_chat_folder(missing, "n", {}).error(),
            "A folder must contain between 1 and 1000 files");
  std::vector<FolderFile> long_texts{{"a", std::string(27'962'028, 'A')},
                                     {"b", std::string(9, 'A')}};
  EXPECT_EQ(stage_chat_folder(missing, "n", long_texts).error(), "Folder exceeds 20 MiB");

  // Decoded total above 20 MiB: found while writing, and everything goes.
  std::vector<FolderFile> heavy{{"a", b64(std::string(10 * kMiB, 'a'))},
                                {"b", b64(std::string(10 * kMiB, 'b'))},
                                {"c", b64("c")}};
  EXPECT_EQ(stage_chat_folder(ws(), "n", heavy).error(), "Folder exceeds 20 MiB");
  EXPECT_TRUE(entries().empty());
}

TEST_F(StagingTest, AFailedFolderLeavesNothingBehind) {
  // A valid file comes first in each case, so the failure always concerns the second. The
  // duplicate and the file used as a directory are well-formed paths that fail only against what
  // the first file left on disk, hence the system error text.
  const std::vector<std::pair<std::vector<FolderFile>, std::string>> cases = {
      {{{"ok.txt", b64("1")}, {"CON.txt", b64("2")}}, "Invalid folder file path"},
      {{{"ok.txt", b64("1")}, {"a/../b", b64("2")}}, "Invalid folder file path"},
      {{{"ok.txt", b64("1")}, {"ends ", b64("2")}}, "Invalid folder file path"},
      {{{"ok.txt", b64("1")}, {"../escape", b64("2")}}, "Invalid folder file path"},
      {{{"ok.txt", b64("1")}, {"/etc/x", b64("2")}}, "Invalid folder file path"},
      {{{"ok.txt", b64("1")}, {"b", "not base64"}}, kEncodingError},
      {{{"same", b64("1")}, {"same", b64("2")}}, "Could not save workspace folder: File exists"},
      {{{"file", b64("1")}, {"file/inner", b64("2")}},
       "Could not save workspace folder: Not a directory"},
  };
  for (const auto &[files, error] : cases) {
    EXPECT_EQ(stage_chat_folder(ws(), "n", files).error(), error) << files[1].path;
    EXPECT_TRUE(entries().empty()) << files[1].path;
  }
  EXPECT_FALSE(fs::exists(root() / "escape"));
}

TEST_F(StagingTest, AStagingDirectoryDeeperThanTheDescriptorLimitGoesWhenDropped) {
  {
    std::optional<testlib::DeepChain> chain;  // goes last, after the staging directory
    testlib::DescriptorLimit limit(64);
    // Declared after the limit, so it is destroyed first, while only 64 descriptors are allowed.
    // Moving it above the limit would let the removal run unrestricted and the test would prove
    // nothing.
    auto staging = prepare_workspace(ws());
    ASSERT_TRUE(staging.ok()) << staging.error();
    // With 200 nested levels, a removal that kept one descriptor open per level would run out
    // before reaching the bottom.
    chain.emplace(staging->path(), 200);
    testlib::write_file(chain->at(200) / "f", "f");
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(StagingTest, AnUnwritableWorkspaceGivesThePrepareError) {
  fs::path dir = workspace();
  // Root ignores permission bits, so the call has to run without privileges to be refused at all.
  testlib::run_unprivileged({root()}, [&] {
    // Read and execute still let the folder be opened and entered; only creating the staging
    // directory inside it fails.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(stage_chat_attachment(dir.string(), "n", b64("x")).error(),
              "Could not prepare workspace attachment: Permission denied");
  });
}

}  // namespace
}  // namespace ostrel::chat_attachments
