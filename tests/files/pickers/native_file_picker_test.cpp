// Picked files: panels, registration in the window's resource table, the
// one-time read with its identity and size checks, and the folder walk limits.

#include "files/pickers/native_file_picker.hpp"

#include <sys/stat.h>

#include <map>

#include "files/files_fixture.hpp"

namespace ostrel::native_file_picker {
namespace {

using namespace files_test;

// Each test runs on a fresh fixture with an empty resource table, so the table sizes checked below
// count that test's registrations alone. The helpers script the panel's answer and then run the
// real pick against it.
class PickerTest : public FilesTest {
 protected:
  // The answer is set before the pick, because the pick asks the panel during the call. The last
  // argument chooses between files (false) and a folder (true).
  Result<Json> pick_files(const std::vector<fs::path> &paths) {
    answer_paths(paths);
    return pick_chat_attachment_files(dialogs(), table_, "main", false);
  }
  Result<Json> pick_folder(const fs::path &folder) {
    answer_paths({folder});
    return pick_chat_attachment_files(dialogs(), table_, "main", true);
  }
  Result<Json> pick_memory(const std::vector<fs::path> &paths) {
    answer_paths(paths);
    return pick_memory_upload_files(dialogs(), table_, "main");
  }
  Result<shell::Bytes> read(const Json &info) {
    return read_picked_local_file(table_, info["rid"].get<shell::ResourceId>());
  }
  // The read of the only file of a successful pick.
  std::string read_error(const Result<Json> &picked) {
    // EXPECT and an early return stand in for ASSERT, which gtest allows only in functions
    // returning void. The marker text then differs from the expected error, so the caller's
    // comparison fails too.
    EXPECT_TRUE(picked.ok()) << picked.error();
    if (!picked.ok()) return "<pick failed>";
    auto bytes = read((*picked)[0]);
    // A successful read is turned into text with its size, so one comparison covers both outcomes:
    // either an error constant or, for example, "<read 20971520 bytes>".
    return bytes.ok() ? "<read " + std::to_string(bytes->size()) + " bytes>" : bytes.error();
  }

  shell::ResourceTable table_;
};

TEST_F(PickerTest, SingleFilesAreRegisteredWithTheirFacts) {
  fs::path file = write("Report.JPEG", "jpeg bytes");
  // The modification time has a nanosecond part to show the rounding: 1700000000 s and 123456789
  // ns become 1700000000123 ms, with the rest cut off.
  struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  fs::path other = write("photo.heic", "x");

  auto picked = pick_files({file, other});
  ASSERT_TRUE(picked.ok()) << picked.error();
  ASSERT_EQ(picked->size(), 2u);
  const Json &info = (*picked)[0];
  // The rid is copied from the answer, since its value is not fixed. Comparing the whole dump also
  // fails on an extra key, which field-by-field checks would miss.
  EXPECT_EQ(info.dump(), Json({{"rid", info["rid"]},
                               {"name", "Report.JPEG"},
                               {"mimeType", "image/jpeg"},
                               {"lastModified", 1700000000123ull}})
                             .dump());
  EXPECT_FALSE(info.contains("relativePath"));
  // An extension without a known type gives an empty string here, not application/octet-stream as
  // guess_mime_type does.
  EXPECT_EQ((*picked)[1]["mimeType"], "");
  EXPECT_EQ(table_.size(), 2u);

  auto request = dialog_requests().back();
  EXPECT_EQ(request["parent"], "main");
  EXPECT_EQ(request["multiple"], true);
  EXPECT_EQ(request["directories"], false);
  EXPECT_EQ(request["filters"], Json::array());
}

TEST_F(PickerTest, TimesBefore1970AreZero) {
  fs::path file = write("old.txt", "x");
  // A hundred seconds before the epoch. The negative time must become 0 and not wrap to a huge
  // unsigned number.
  struct timespec times[2] = {{-100, 0}, {-100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto picked = pick_files({file});
  ASSERT_TRUE(picked.ok()) << picked.error();
  EXPECT_EQ((*picked)[0]["lastModified"], 0);
}

// A cancelled panel is a success with an empty list, so callers must not treat it as an error.
TEST_F(PickerTest, CancelAnswersAnEmptyListAndRegistersNothing) {
  answer_cancel();
  auto chat = pick_chat_attachment_files(dialogs(), table_, "main", true);
  answer_cancel();
  auto memory = pick_memory_upload_files(dialogs(), table_, "main");
  ASSERT_TRUE(chat.ok() && memory.ok());
  EXPECT_EQ(*chat, Json::array());
  EXPECT_EQ(*memory, Json::array());
  EXPECT_EQ(table_.size(), 0u);
}

// The limits are applied at the read, not at the pick: read_error expects the pick of an oversized
// file to succeed. The chat limit is inclusive, as 20 MiB (20971520 bytes) passes and one byte
// more fails. The 25 MiB file tells the two pickers apart, being refused for chat and read in full
// for memory.
TEST_F(PickerTest, ChatLimitIs20MiBAndMemoryLimit100MiB) {
  fs::path exact = root() / "exact.bin";
  fs::path over = root() / "over.bin";
  fs::path big = root() / "big.pdf";
  make_sized(exact, 20 * kMiB);
  make_sized(over, 20 * kMiB + 1);
  make_sized(big, 25 * kMiB);

  EXPECT_EQ(read_error(pick_files({exact})), "<read 20971520 bytes>");
  EXPECT_EQ(read_error(pick_files({over})), kTooLarge);
  EXPECT_EQ(read_error(pick_files({big})), kTooLarge);
  EXPECT_EQ(read_error(pick_memory({big})), "<read 26214400 bytes>");
  fs::path huge = root() / "huge.pdf";
  make_sized(huge, 100 * kMiB + 1);
  EXPECT_EQ(read_error(pick_memory({huge})), kTooLarge);
}

TEST_F(PickerTest, EachIdIsReadOnceAndOnlyByItsWindow) {
  fs::path file = write("a.txt", "content");
  fs::path big = root() / "big.txt";
  make_sized(big, 21 * kMiB);
  auto picked = pick_files({file, big});
  ASSERT_TRUE(picked.ok()) << picked.error();

  auto first = read((*picked)[0]);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(text_of(*first), "content");
  // The first read used up the id, so a second one fails although the file is still there
  // unchanged.
  EXPECT_EQ(read((*picked)[0]).error(), kFailed);

  EXPECT_EQ(read((*picked)[1]).error(), kTooLarge);
  EXPECT_EQ(read((*picked)[1]).error(), kFailed);  // also after a refused read

  // An empty table plays another window. The id is valid in table_ but must mean nothing here.
  shell::ResourceTable other_window;
  auto again = pick_files({file});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(read_picked_local_file(other_window, (*again)[0]["rid"]).error(), kFailed);
  // Another kind of resource under the id is refused and left in the table.
  auto foreign = table_.add(std::make_shared<int>(7));
  EXPECT_EQ(read_picked_local_file(table_, foreign).error(), kFailed);
  EXPECT_TRUE(table_.get<int>(foreign).ok());
}

// The pick comes before the changes, so each read meets a path that no longer leads to the picked
// file. The replacement has the same length as the old content (three bytes), so a size check
// alone would not notice it.
TEST_F(PickerTest, AReplacedOrChangedFileIsRefused) {
  fs::path replaced = write("replaced.txt", "old");
  fs::path linked = write("linked.txt", "old");
  fs::path removed = write("removed.txt", "old");
  auto picked = pick_files({replaced, linked, removed});
  ASSERT_TRUE(picked.ok()) << picked.error();

  write("new.txt", "new");
  fs::rename(root() / "new.txt", replaced);  // same name, new inode
  fs::path target = write("target.txt", "target");
  fs::remove(linked);
  // The link leads to a readable regular file, so a read that simply followed it would succeed and
  // return the bytes of target.txt.
  fs::create_symlink(target, linked);
  fs::remove(removed);

  for (int i = 0; i < 3; ++i) EXPECT_EQ(read((*picked)[i]).error(), kFailed) << i;
}

// The empty file can be picked both ways. It is the read that refuses it with kEmpty when picked
// singly and returns zero bytes when it came from a folder.
TEST_F(PickerTest, EmptyFilesAreRefusedOnlyWhenPickedOneByOne) {
  fs::path empty = write("folder/empty.txt", "");
  EXPECT_EQ(read_error(pick_files({empty})), kEmpty);
  EXPECT_EQ(read_error(pick_folder(root() / "folder")), "<read 0 bytes>");
}

// A folder file may not exceed its size at the pick. Growing from 5 to 6 bytes is refused as too
// large, though far below 20 MiB, while shrinking from 6 to 2 returns the two bytes left.
TEST_F(PickerTest, FolderFilesKeepTheirPickTimeSize) {
  fs::path grows = write("Project/grows.txt", "12345");
  fs::path shrinks = write("Project/docs/a.md", "123456");
  auto picked = pick_folder(root() / "Project");
  ASSERT_TRUE(picked.ok()) << picked.error();
  ASSERT_EQ(picked->size(), 2u);
  // Keyed by relative path so that the test does not depend on the order of the folder walk. The
  // paths start with the name of the picked folder itself.
  std::map<std::string, Json> by_path;
  for (const auto &info : *picked) by_path[info["relativePath"]] = info;
  ASSERT_TRUE(by_path.contains("Project/grows.txt") && by_path.contains("Project/docs/a.md"));
  EXPECT_EQ(by_path["Project/docs/a.md"]["mimeType"], "text/markdown");
  EXPECT_EQ(by_path["Project/docs/a.md"]["name"], "a.md");

  testlib::write_file(grows, "123456");
  testlib::write_file(shrinks, "12");  // same inode, fewer bytes
  EXPECT_EQ(read(by_path["Project/grows.txt"]).error(), kTooLarge);
  auto shrunk = read(by_path["Project/docs/a.md"]);
  ASSERT_TRUE(shrunk.ok()) << shrunk.error();
  EXPECT_EQ(text_of(*shrunk), "12");
  EXPECT_EQ(dialog_requests().back()["directories"], true);
}

// Both limits are inclusive and cover the whole tree: 1000 files pass and one more in a subfolder
// fails, 10 + 10 MiB pass and one more byte fails. Unlike with single files, the pick itself is
// refused, even when one file alone is over the limit.
TEST_F(PickerTest, FolderCountAndSizeLimits) {
  for (int i = 0; i < 1000; ++i) write("thousand/f" + std::to_string(i), "x");
  auto thousand = pick_folder(root() / "thousand");
  ASSERT_TRUE(thousand.ok()) << thousand.error();
  EXPECT_EQ(thousand->size(), 1000u);
  write("thousand/sub/one-more", "x");
  EXPECT_EQ(pick_folder(root() / "thousand").error(), kFolderTooLarge);

  mkdir("sized");
  make_sized(root() / "sized/a", 10 * kMiB);
  make_sized(root() / "sized/b", 10 * kMiB);
  EXPECT_TRUE(pick_folder(root() / "sized").ok());
  make_sized(root() / "sized/c", 1);
  EXPECT_EQ(pick_folder(root() / "sized").error(), kFolderTooLarge);

  mkdir("single");
  make_sized(root() / "single/huge", 30 * kMiB);
  EXPECT_EQ(pick_folder(root() / "single").error(), kFolderTooLarge);
  // 1000 files from the first pick and 2 from the 20 MiB folder. The refused picks must leave no
  // entries behind.
  EXPECT_EQ(table_.size(), 1002u);  // only the two successful picks registered
}

// A folder without a usable file is as invalid as one with a bad name. The link in only-dirs
// points to a regular file outside and does not count as a file. Depth counts the components below
// the picked folder: 32 directories plus the file make 33 and are refused, 31 plus the file make
// 32 and pass.
TEST_F(PickerTest, FolderNamesAndShapesThatAreInvalid) {
  mkdir("empty");
  mkdir("only-dirs/a/b");
  fs::create_symlink(write("outside.txt", "x"), root() / "only-dirs/link");
  // CON is a reserved device name on Windows, with or without an extension. The next folder's name
  // ends in a space. Both bad names sit below the top level, so the walk has to check each level.
  write("device/sub/CON.txt", "x");
  write("space/dir /a.txt", "x");
  std::string deep = "deep";
  for (int i = 0; i < 32; ++i) deep += "/d";
  write(deep + "/ok.txt", "x");  // a file at depth 33
  std::string deep_ok = "deepok";
  for (int i = 0; i < 31; ++i) deep_ok += "/d";
  write(deep_ok + "/ok.txt", "x");  // depth 32

  const std::pair<std::string, std::string> cases[] = {
      {"empty", kFolderInvalid}, {"only-dirs", kFolderInvalid}, {"device", kFolderInvalid},
      {"space", kFolderInvalid}, {"deep", kFolderInvalid},      {"missing", kFailed},
  };
  for (const auto &[folder, error] : cases)
    EXPECT_EQ(pick_folder(root() / folder).error(), error) << folder;
  EXPECT_TRUE(pick_folder(root() / "deepok").ok());
  // A relative answer is refused with the general failure, like a missing folder, and not as an
  // invalid folder.
  answer_paths({"relative/path"});
  EXPECT_EQ(pick_chat_attachment_files(dialogs(), table_, "main", true).error(), kFailed);
}

// A pipe without a writer blocks a plain open for reading, so a picker that opened it carelessly
// would hang here. Picked singly, the pipe, the directory and the device fail the pick; inside a
// folder the pipe is passed over and the regular file is still picked.
TEST_F(PickerTest, NonRegularEntriesFailSingleAndAreSkippedInFolders) {
  fs::path fifo = root() / "box/pipe";
  mkdir("box");
  make_fifo(fifo);
  write("box/real.txt", "x");
  EXPECT_EQ(pick_files({fifo}).error(), kFailed);
  EXPECT_EQ(pick_files({root() / "box"}).error(), kFailed);
  EXPECT_EQ(pick_files({"/dev/null"}).error(), kFailed);
  auto folder = pick_folder(root() / "box");
  ASSERT_TRUE(folder.ok()) << folder.error();
  ASSERT_EQ(folder->size(), 1u);
  EXPECT_EQ((*folder)[0]["relativePath"], "box/real.txt");
  EXPECT_EQ(table_.size(), 1u);
}

// The extension check ignores case, as PDF and Md show. It is applied to the panel's answer as
// well, so the filters in the request are not relied on to keep other types out.
TEST_F(PickerTest, MemoryUploadChecksTheDocumentTypes) {
  fs::path pdf = write("report.PDF", "%PDF-");
  fs::path md = write("notes.Md", "# n");
  auto ok = pick_memory({pdf, md});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ((*ok)[0]["mimeType"], "application/pdf");

  auto request = dialog_requests().back();
  EXPECT_EQ(request["filters"],
            Json::parse(R"([{"name":"Documents","extensions":["pdf","doc","docx","csv","xlsx",)"
                        R"("json","md","txt","png","jpg","jpeg"]}])"));
  EXPECT_EQ(request["parent"], "main");

  const std::size_t registered = table_.size();
  // Besides the unsupported image types, these are names without a real extension: .md is a hidden
  // file whose whole name looks like one, and trail. ends in a bare dot.
  for (const char *name : {"photo.gif", "noextension", ".md", "pic.webp", "trail."}) {
    fs::path bad = write(name, "x");
    // The valid PDF comes first in each pick, so registering files one by one while checking them
    // would leave it in the table.
    EXPECT_EQ(pick_memory({pdf, bad}).error(), kTypeUnsupported) << name;
  }
  EXPECT_EQ(table_.size(), registered);  // all or nothing
}

}  // namespace
}  // namespace ostrel::native_file_picker
