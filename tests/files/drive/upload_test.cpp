// Drive upload picks, their listings and stored selections, and the reads
// that re-check each file's identity.

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <stdexcept>

#include "files/drive/files.hpp"
#include "files/files_fixture.hpp"
#include "testlib/deep_tree.hpp"

namespace ostrel::drive_files {
namespace {

using namespace files_test;

// The tests compare these texts with error() for equality, so they have to match the upload code
// word for word. kChanged is expected when a different file stands at the listed path, and
// kPathChanged when a folder above the file has become a symbolic link.
constexpr const char *kChanged = "文件已变更，请重新选择";
constexpr const char *kPathChanged = "文件路径已变更，请重新选择";
constexpr const char *kTooLarge = "单个文件最大 500 MB";
constexpr const char *kUnknownSelection = "请重新选择文件或文件夹";

// GoogleTest builds a fresh fixture for each test, so state_ starts without selections every time.
// The helpers share state_ and default to the id "sel", which is why a read after a pick reaches
// that pick's files unless a test names another id.
class DriveUploadTest : public FilesTest {
 protected:
  Result<Json> pick(const std::vector<fs::path> &paths, const std::string &id = "sel") {
    answer_paths(paths);
    return pick_drive_upload_items(dialogs(), state_, id);
  }
  Result<Json> pick_folder(const fs::path &folder, const std::string &id = "sel") {
    answer_paths({folder});
    return pick_drive_upload_folder(dialogs(), state_, id);
  }
  // The error is passed on unchanged and the bytes become text, so a test can compare either side
  // with a plain string.
  Result<std::string> read(const std::string &relative, const std::string &id = "sel") {
    auto bytes = read_drive_upload_file(state_, id, relative);
    if (!bytes) return fail(std::move(bytes).error());
    return text_of(*bytes);
  }
  // Both picks of `folder` list its folders and files in these orders.
  void expect_picks_list(const fs::path &folder,
                         const std::pair<std::vector<std::string>, std::vector<std::string>> &expected) {
    // Both rounds use the id "sel": false goes through the items dialog, true through the folder
    // dialog. An ASSERT that fails here only leaves this helper; the calling test carries on.
    for (bool folder_pick : {false, true}) {
      auto listing = folder_pick ? pick_folder(folder) : pick({folder});
      ASSERT_TRUE(listing.ok()) << listing.error();
      std::vector<std::string> files;
      for (const auto &f : (*listing)["files"]) files.push_back(f["relativePath"]);
      // Vectors are compared here, so order counts, unlike in files_of. The printed folder_pick
      // tells which of the two picks differed.
      EXPECT_EQ((*listing)["directories"].get<std::vector<std::string>>(), expected.first) << folder_pick;
      EXPECT_EQ(files, expected.second) << folder_pick;
    }
  }
  // The set drops order and repeats. A test that cares whether a file is listed twice has to check
  // the size of the array as well.
  static std::set<std::string> files_of(const Json &listing) {
    std::set<std::string> out;
    for (const auto &f : listing["files"]) out.insert(f["relativePath"].get<std::string>());
    return out;
  }

  DriveUploadSelection state_;
};

TEST_F(DriveUploadTest, ListsFoldersAndFilesByRelativePath) {
  // Three signature bytes and the four letters of "jpeg" make the size of 7 checked below.
  write("Photos/2024/img.jpg", std::string("\xFF\xD8\xFF", 3) + "jpeg");
  write("Photos/.hidden", "h");
  mkdir("Photos/empty");
  // The PNG signature sits under a .txt name, so the extension and the content point to different
  // types.
  write("notes.txt", std::string("\x89PNG\r\n\x1A\n", 8));
  auto listing = pick({root() / "Photos", root() / "notes.txt"});
  ASSERT_TRUE(listing.ok()) << listing.error();

  // A multiset keeps repeats, so a directory listed twice would fail the comparison. Its order is
  // sorted, hence the separate check of element 0.
  std::multiset<std::string> dirs((*listing)["directories"].begin(),
                                  (*listing)["directories"].end());
  EXPECT_EQ(dirs, (std::multiset<std::string>{"Photos", "Photos/2024", "Photos/empty"}));
  EXPECT_EQ((*listing)["directories"][0], "Photos");  // a folder before its contents
  EXPECT_EQ(files_of(*listing),
            (std::set<std::string>{"Photos/2024/img.jpg", "Photos/.hidden", "notes.txt"}));
  for (const auto &f : (*listing)["files"]) {
    // The right-hand side is rebuilt from just three keys of the entry, so an entry with an
    // additional key would give a different dump.
    EXPECT_EQ(f.dump(), Json({{"relativePath", f["relativePath"]},
                              {"size", f["size"]},
                              {"mimeType", f["mimeType"]}})
                            .dump());
    if (f["relativePath"] == "notes.txt") {
      EXPECT_EQ(f["mimeType"], "image/png");  // content wins
    }
    if (f["relativePath"] == "Photos/2024/img.jpg") {
      EXPECT_EQ(f["mimeType"], "image/jpeg");
      EXPECT_EQ(f["size"], 7);
    }
  }
  // If the read fails, value_or yields "?", which is not the content of any file here, so the
  // failure shows up as an ordinary mismatch.
  EXPECT_EQ(read("Photos/.hidden").value_or("?"), "h");
  EXPECT_EQ(read("Photos").error(), "文件不在选择范围内");  // directories get no entry
  EXPECT_EQ(dialog_requests().back()["multiple"], true);
}

TEST_F(DriveUploadTest, OverlappingChoicesAreListedOnce) {
  write("A/inner/f.txt", "f");
  fs::create_symlink(root(), root() / "alias");
  // All five choices lead into one folder: the file and "inner" lie inside A, the alias path
  // resolves back to A through the link, and the last repeats the first. What remains is one file
  // and two directories.
  auto listing = pick({root() / "A", root() / "A/inner/f.txt", root() / "A/inner",
                       root() / "alias/A/../A", root() / "A"});
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ((*listing)["files"].size(), 1u);
  EXPECT_EQ((*listing)["files"][0]["relativePath"], "A/inner/f.txt");
  EXPECT_EQ((*listing)["directories"], Json({"A", "A/inner"}));

  // Two folders of the same name whose files differ are both taken.
  write("x/Same/a", "a");
  // The files become Same/a and Same/b, which do not clash, so the pick succeeds although the
  // directory "Same" appears twice. Repeated directory names alone are no reason for refusal.
  write("y/Same/b", "b");
  auto same = pick({root() / "x/Same", root() / "y/Same"});
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ((*same)["directories"], Json({"Same", "Same"}));
}

TEST_F(DriveUploadTest, DuplicateRelativePathsRefuseThePickAndKeepTheOldSelection) {
  write("one/report.pdf", "1");
  write("two/report.pdf", "2");
  ASSERT_TRUE(pick({root() / "one/report.pdf"}).ok());
  // Files chosen directly are listed by their bare name, so both of these would be report.pdf.
  EXPECT_EQ(pick({root() / "one/report.pdf", root() / "two/report.pdf"}).error(),
            "所选文件包含重复相对路径，请分批上传");
  // The same clash one level down: both chosen folders are called "one", and each would supply
  // one/report.pdf.
  write("three/one/report.pdf", "3");
  EXPECT_EQ(pick({root() / "one", root() / "three/one"}).error(),
            "所选文件包含重复相对路径，请分批上传");
  // The content "1" comes from the first pick. The two refused picks used the same id and did not
  // replace it.
  EXPECT_EQ(read("report.pdf").value_or("?"), "1");
}

TEST_F(DriveUploadTest, LinksAndSpecialFilesAreNeitherListedNorFollowed) {
  write("outside/secret", "s");
  write("box/real", "r");
  fs::create_symlink(root() / "outside", root() / "box/dirlink");
  fs::create_symlink(root() / "outside/secret", root() / "box/filelink");
  make_fifo(root() / "box/pipe");
  fs::create_symlink(root() / "outside", root() / "toplink");

  // Choosing nothing but a link is a successful pick with an empty listing, not an error.
  auto only_link = pick({root() / "toplink"});
  ASSERT_TRUE(only_link.ok()) << only_link.error();
  EXPECT_EQ(only_link->dump(), R"({"directories":[],"files":[]})");
  EXPECT_EQ(read("outside/secret").error(), "文件不在选择范围内");  // stored, but empty

  // The pipe is reached twice, once inside the box and once as a choice of its own, and is left
  // out both times without failing the pick.
  auto box = pick({root() / "box", root() / "box/pipe"});
  ASSERT_TRUE(box.ok()) << box.error();
  EXPECT_EQ(files_of(*box), (std::set<std::string>{"box/real"}));
  EXPECT_EQ((*box)["directories"], Json({"box"}));
}

// The order of a walk of `item` by an explicit stack: a directory's entries
// are pushed in the order the file system lists them, so they come off in
// the reverse of it; `forward` takes them in listing order instead.
std::pair<std::vector<std::string>, std::vector<std::string>> stack_walk(const fs::path &item,
                                                                         bool forward = false) {
  std::vector<std::string> directories, files;
  std::vector<fs::path> stack{item};
  while (!stack.empty()) {
    fs::path path = stack.back();
    stack.pop_back();
    struct stat info {};
    // lstat reports a link as a link, so it matches neither test below and is not followed.
    // Failures throw because GoogleTest's ASSERT macros cannot be used in a function that returns
    // a value.
    if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("lstat " + path.string());
    // Paths are taken relative to the item's parent, so they begin with the item's own name: for
    // root/Tree, the file root/Tree/b/1 becomes Tree/b/1.
    std::string relative = path.lexically_relative(item.parent_path()).string();
    if (S_ISREG(info.st_mode)) files.push_back(relative);
    if (!S_ISDIR(info.st_mode)) continue;
    directories.push_back(relative);
    std::vector<fs::path> entries;
    // A directory is read to its end and closed before its children are visited, so the walk holds
    // one descriptor at a time at any depth.
    DIR *dir = ::opendir(path.c_str());
    if (dir == nullptr) throw std::runtime_error("opendir " + path.string());
    while (dirent *entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      // Pushing "." would visit the same directory again and again, and ".." would leave the tree.
      if (name != "." && name != "..") entries.push_back(path / name);
    }
    ::closedir(dir);
    // With entries listed as a, b, c, the reversal pushes c, b, a, so a is on top of the stack and
    // comes off first.
    if (forward) std::reverse(entries.begin(), entries.end());
    stack.insert(stack.end(), entries.begin(), entries.end());
  }
  return {directories, files};
}

TEST_F(DriveUploadTest, WalkTakesEachFoldersEntriesInReverseListingOrder) {
  for (const char *dir : {"Tree", "Tree/b", "Tree/b/inner", "Tree/d", "Tree/empty"}) mkdir(dir);
  for (const char *file : {"Tree/a.txt", "Tree/c.txt", "Tree/e.txt", "Tree/b/1", "Tree/b/2",
                           "Tree/b/3", "Tree/b/inner/x", "Tree/b/inner/y", "Tree/d/only"})
    write(file, file);
  // The expected order is read from the disk at run time, since readdir promises no particular
  // order.
  auto expected = stack_walk(root() / "Tree");
  // The tree tells the two orders apart, whatever order the file system lists.
  ASSERT_NE(expected, stack_walk(root() / "Tree", true));

  expect_picks_list(root() / "Tree", expected);
}

// A folder 2,000 levels deep, under a limit of 256 open descriptors: every
// folder and file is listed, in the order of the walk.
TEST_F(DriveUploadTest, ADeepFolderIsListedWholeUnderTheDescriptorLimit) {
  mkdir("Deep");
  testlib::DeepChain chain(root() / "Deep", 2000);
  for (int level : {0, 1, 999, 1998, 1999, 2000}) {
    testlib::write_file(chain.at(level) / "a.txt", "a");
    testlib::write_file(chain.at(level) / "b.txt", "b");
  }
  auto expected = stack_walk(root() / "Deep");
  // 2001 is "Deep" itself plus 2000 nested folders; 12 is two files at each of six levels.
  ASSERT_EQ(expected.first.size(), 2001u);
  ASSERT_EQ(expected.second.size(), 12u);
  testlib::DescriptorLimit limit(256);
  expect_picks_list(root() / "Deep", expected);
  // The limit is still in scope here, so the read of the deepest file has to manage with it too,
  // not just the two picks.
  auto deepest = read("Deep/" + testlib::DeepChain::relative(2000) + "/b.txt");
  ASSERT_TRUE(deepest.ok()) << deepest.error();
  EXPECT_EQ(*deepest, "b");
}

TEST_F(DriveUploadTest, NamesAreCheckedBeforeTheTypeSkipsAnEntry) {
  struct Case {
    const char *name;
    mode_t type;  // 0: a symbolic link
    bool refused;
  } cases[] = {
      {"pipe\xFF", S_IFIFO, true},
      {"socket\xFF", S_IFSOCK, true},
      {"link\xFF", 0, false},  // a link is skipped before its name is looked at
      {"pipe", S_IFIFO, false},
  };
  for (const auto &c : cases) {
    // c must stay a reference into cases, because its address gives the index: the third case
    // yields box-2. With a folder per case, a refused name cannot spoil the next listing.
    fs::path box = mkdir(std::string("box-") + std::to_string(&c - cases));
    // The fixture's write takes a path below root(), so the absolute box path is made relative
    // again. The file gives the accepted cases something to list.
    write((box / "kept").lexically_relative(root()).string(), "k");
    fs::path special = box / c.name;
    if (c.type == 0) {
      fs::create_symlink(box / "kept", special);
    } else {
      ASSERT_EQ(::mknod(special.c_str(), c.type | 0600, 0), 0) << c.name;
    }
    auto listing = pick({box});
    // One undecodable name refuses the whole pick, even on a pipe or socket that would have been
    // left out with a valid name. The byte 0xFF never occurs in UTF-8.
    if (c.refused) {
      ASSERT_FALSE(listing.ok()) << c.name;
      EXPECT_EQ(listing.error(), "文件名编码无效") << c.name;
    } else {
      ASSERT_TRUE(listing.ok()) << c.name << ": " << listing.error();
      EXPECT_EQ(files_of(*listing), (std::set<std::string>{box.filename().string() + "/kept"}));
    }
  }
}

TEST_F(DriveUploadTest, CancelAnswersNullAndKeepsTheSelection) {
  write("keep.txt", "kept");
  ASSERT_TRUE(pick({root() / "keep.txt"}).ok());
  // A cancelled dialog is a success holding null, so callers must tell null from a listing as well
  // as from an error.
  answer_cancel();
  auto items = pick_drive_upload_items(dialogs(), state_, "sel");
  answer_cancel();
  auto folder = pick_drive_upload_folder(dialogs(), state_, "sel");
  ASSERT_TRUE(items.ok() && folder.ok());
  EXPECT_TRUE(items->is_null());
  EXPECT_TRUE(folder->is_null());
  EXPECT_EQ(read("keep.txt").value_or("?"), "kept");

  // Next come three failures: an error from the dialog itself, a relative path and an answer that
  // is not a local path. The last read shows that the selection outlives them all.
  answer_error("the panel broke");
  EXPECT_EQ(pick_drive_upload_items(dialogs(), state_, "sel").error(), "the panel broke");
  EXPECT_EQ(pick({"not/absolute"}).error(), "无法读取所选路径");
  EXPECT_EQ(pick_folder("https://example.invalid/x").error(),
            "the chosen folder is not a local path");
  EXPECT_EQ(read("keep.txt").value_or("?"), "kept");
}

TEST_F(DriveUploadTest, FolderPickWalksTheCanonicalFolder) {
  write("real/Docs/a.md", "a");
  mkdir("real/Docs/sub");
  fs::create_symlink(root() / "real", root() / "via");
  // The choice goes through a link and ends in "..", yet the listing starts with "Docs", the last
  // component of the resolved path.
  auto listing = pick_folder(root() / "via/Docs/sub/..");
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ(files_of(*listing), (std::set<std::string>{"Docs/a.md"}));
  EXPECT_EQ(dialog_requests().back()["directories"], true);
  EXPECT_EQ(read("Docs/a.md").value_or("?"), "a");
  EXPECT_EQ(pick_folder(root() / "gone").error(), "No such file or directory");

  // Called directly, without a dialog. The root directory has no name of its own for relative
  // paths to begin with.
  auto from_root = enumerate_upload_folder("/");
  EXPECT_EQ(from_root.error(), "目录路径无效");
  write("bad\xFFname/f", "x");
  EXPECT_EQ(pick_folder(root() / "bad\xFFname").error(), "文件名编码无效");
}

TEST_F(DriveUploadTest, ReadsRecheckTheFile) {
  write("d/deleted", "1");
  write("d/moved", "2");
  write("d/rewritten", "3");
  write("d/fifo", "4");
  write("sw/inner/f", "5");
  // The pick has to come before the changes below, because the reads compare the files with what
  // was recorded here.
  auto listing = pick({root() / "d", root() / "sw"});
  ASSERT_TRUE(listing.ok()) << listing.error();

  fs::remove(root() / "d/deleted");
  write("other", "other");
  // "other" was created while d/moved still existed, so the two have different inodes and the
  // rename puts another file at the listed path.
  fs::rename(root() / "other", root() / "d/moved");
  testlib::write_file(root() / "d/rewritten", "new content");  // same inode
  // Made while the listed file still exists, so it cannot reuse its inode.
  make_fifo(root() / "d/fifo.new");
  fs::rename(root() / "d/fifo.new", root() / "d/fifo");
  // The file f keeps its inode and is still reachable as sw/inner/f, now through a link. Comparing
  // the file's identity alone would accept it, so the path itself has to be checked too.
  fs::rename(root() / "sw/inner", root() / "sw/copy-of-inner");
  fs::create_symlink(root() / "sw/copy-of-inner", root() / "sw/inner");

  EXPECT_EQ(read("d/deleted").error(), "No such file or directory");
  EXPECT_EQ(read("d/moved").error(), kChanged);
  EXPECT_EQ(read("d/rewritten").value_or("?"), "new content");
  EXPECT_EQ(read("d/fifo").error(), kChanged);  // opened without blocking, then refused
  EXPECT_EQ(read("sw/inner/f").error(), kPathChanged);
  EXPECT_EQ(read("d/rewritten", "other-id").error(), kUnknownSelection);
}

TEST_F(DriveUploadTest, ReadLimitIs500MiB) {
  make_sized(root() / "exact.bin", kMaxUploadBytes);
  // One byte past the limit. The pick still accepts this file, and the refusal comes with the
  // read.
  make_sized(root() / "over.bin", kMaxUploadBytes + 1);
  write("empty", "");
  ASSERT_TRUE(pick({root() / "exact.bin", root() / "over.bin", root() / "empty"}).ok());
  EXPECT_EQ(read("over.bin").error(), kTooLarge);
  EXPECT_EQ(read("empty").value_or("?"), "");
  auto exact = read_drive_upload_file(state_, "sel", "exact.bin");
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->size(), kMaxUploadBytes);
  EXPECT_LE(exact->capacity(), kMaxUploadBytes + 1);  // one buffer, no doubling
}

TEST_F(DriveUploadTest, ReleaseForgetsTheSelection) {
  write("f", "x");
  ASSERT_TRUE(pick({root() / "f"}, "a").ok());
  ASSERT_TRUE(pick({root() / "f"}, "b").ok());
  // Both ids hold the same file, and releasing "a" must leave "b" readable. Releasing an id that
  // was never picked succeeds as well.
  auto released = release_drive_upload_folder(state_, "a");
  ASSERT_TRUE(released.ok());
  EXPECT_TRUE(released->is_null());
  EXPECT_EQ(read("f", "a").error(), kUnknownSelection);
  EXPECT_EQ(read("f", "b").value_or("?"), "x");
  EXPECT_TRUE(release_drive_upload_folder(state_, "never").ok());
}

TEST_F(DriveUploadTest, ANewPickReplacesTheSelection) {
  write("first", "1");
  write("second", "2");
  ASSERT_TRUE(pick({root() / "first"}).ok());
  ASSERT_TRUE(pick({root() / "second"}).ok());
  // The id is still known, so the error is that the file is outside the selection, not that the
  // selection is unknown. Picks under one id replace each other and do not add up.
  EXPECT_EQ(read("first").error(), "文件不在选择范围内");
  EXPECT_EQ(read("second").value_or("?"), "2");
}

TEST_F(DriveUploadTest, APoisonedLockRefusesPickReadAndRelease) {
  write("f", "x");
  ASSERT_TRUE(pick({root() / "f"}).ok());
  // The exception unwinds through the guard while it holds the lock, and that is what poisons it.
  // The handler is empty because the throw has then done its work.
  try {
    auto guard = state_.selections().lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error &) {
  }
  EXPECT_EQ(pick({root() / "f"}).error(), kPoisonedLock);
  EXPECT_EQ(read("f").error(), kPoisonedLock);
  EXPECT_EQ(release_drive_upload_folder(state_, "sel").error(), kPoisonedLock);
}

}  // namespace
}  // namespace ostrel::drive_files
