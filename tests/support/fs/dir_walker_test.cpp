/*
 * Checks the directory walker by building small trees, walking them and comparing the reported
 * items as short text lines. The visitor is called for each item, including those that failed, and
 * its answer decides whether the walk enters a directory, passes over its contents or ends. Many
 * tests change the tree from inside the visitor, because that is the moment between reading a
 * listing and opening what it names. A second fixture and a long chain of directories check that
 * the result does not depend on how many directories are held open.
 */
#include "support/fs/dir_walker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "testlib/deep_tree.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::support {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAreArray;

// One line per item: "<relative path> <type letter>" or "<relative path> error".
std::string describe(const WalkEntry &e) {
  // An error item is described by its path alone, whatever type it carries.
  if (e.is_error()) return e.relative_path + " error";
  static const std::map<EntryType, const char *> letters = {
      {EntryType::regular, "f"},     {EntryType::directory, "d"}, {EntryType::symlink, "l"},
      {EntryType::fifo, "p"},        {EntryType::socket, "s"},    {EntryType::block_device, "b"},
      {EntryType::char_device, "c"}, {EntryType::unknown, "?"}};
  return e.relative_path + " " + letters.at(e.type);
}

// Builds nine items under root: files at three depths, an empty directory, a link to a directory,
// a link to nothing and a fifo. The root is a folder inside the temporary directory, so its own
// name is known to be "root".
class DirWalker : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root() / "a" / "y");
    std::filesystem::create_directories(root() / "c");
    testlib::write_file(root() / "a" / "x", "x");
    testlib::write_file(root() / "a" / "y" / "z", "zz");
    testlib::write_file(root() / "b.txt", "b");
    std::filesystem::create_directory_symlink(root() / "a", root() / "link");
    std::filesystem::create_symlink(root() / "nowhere", root() / "dangling");
    ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
  }
  std::filesystem::path root() const { return dir_.path() / "root"; }

  // Records each item before asking the caller, so the item at which a visitor skips or stops is
  // still in the list. The status must be good even then: neither stopping nor an error on a
  // single entry makes the walk itself fail.
  std::vector<std::string> walk(const WalkOptions &options,
                                std::function<WalkAction(const WalkEntry &)> decide = nullptr) {
    std::vector<std::string> seen;
    auto status = walk_directory(root(), options, [&](const WalkEntry &e) {
      seen.push_back(describe(e));
      return decide ? decide(e) : WalkAction::proceed;
    });
    EXPECT_TRUE(status.ok()) << status.error();
    return seen;
  }

  testlib::TempDir dir_;
};

TEST_F(DirWalker, SortedPreOrderWithoutFollowingLinks) {
  EXPECT_THAT(walk({}), ElementsAre("a d", "a/x f", "a/y d", "a/y/z f", "b.txt f", "c d",
                                    "dangling l", "fifo p", "link l"));
}

TEST_F(DirWalker, EntriesCarryNameDepthAndLstatData) {
  std::map<std::string, WalkEntry> by_path;
  WalkOptions options;
  // Depth 0 is the root itself, which the default options leave out. Its relative path is empty.
  options.min_depth = 0;
  ASSERT_TRUE(walk_directory(root(), options, [&](const WalkEntry &e) {
                by_path[e.relative_path] = e;
                return WalkAction::proceed;
              }).ok());
  EXPECT_EQ(by_path[""].depth, 0);
  EXPECT_EQ(by_path[""].name, "root");
  EXPECT_EQ(by_path["a/y/z"].name, "z");
  EXPECT_EQ(by_path["a/y/z"].depth, 3);
  EXPECT_EQ(by_path["a/y/z"].info.st_size, 2);
  // lstat describes the link, not its target, so equal inode numbers show that the walker did not
  // follow it.
  struct stat st {};
  ASSERT_EQ(::lstat((root() / "link").c_str(), &st), 0);
  EXPECT_EQ(by_path["link"].info.st_ino, st.st_ino);
  EXPECT_TRUE(S_ISLNK(by_path["link"].info.st_mode));
}

TEST_F(DirWalker, DepthLimits) {
  // A minimum depth hides items but does not keep the walk from passing through them: with {2, 2}
  // the directory "a" is not reported, yet "a/x" and "a/y" are. The line " d" is the root, with
  // its empty path before the space.
  struct Case {
    int min_depth;
    std::optional<int> max_depth;
    std::vector<std::string> expected;
  } cases[] = {
      {0, 0, {" d"}},
      {1, 1, {"a d", "b.txt f", "c d", "dangling l", "fifo p", "link l"}},
      {2, 2, {"a/x f", "a/y d"}},
      {3, std::nullopt, {"a/y/z f"}},
  };
  for (const auto &c : cases) {
    WalkOptions options;
    options.min_depth = c.min_depth;
    options.max_depth = c.max_depth;
    EXPECT_EQ(walk(options), c.expected) << c.min_depth;
  }
}

TEST_F(DirWalker, VisitorSkipsContentsOrStops) {
  // Skipping affects just what lies below the item, so "a" itself is listed and its siblings
  // follow.
  auto skip_a = [](const WalkEntry &e) {
    return e.relative_path == "a" ? WalkAction::skip_contents : WalkAction::proceed;
  };
  EXPECT_THAT(walk({}, skip_a),
              ElementsAre("a d", "b.txt f", "c d", "dangling l", "fifo p", "link l"));
  auto stop_at_x = [](const WalkEntry &e) {
    return e.relative_path == "a/x" ? WalkAction::stop : WalkAction::proceed;
  };
  EXPECT_THAT(walk({}, stop_at_x), ElementsAre("a d", "a/x f"));
  WalkOptions with_root;
  // The root answers to the visitor like other directories, so skipping its contents ends the walk
  // after one item.
  with_root.min_depth = 0;
  EXPECT_THAT(walk(with_root, [](const WalkEntry &) { return WalkAction::skip_contents; }),
              ElementsAre(" d"));
}

TEST_F(DirWalker, ListingOrderVisitsTheSameTreeParentsFirst) {
  WalkOptions options;
  // The file system decides this order, so the test can rely on nothing but the set of items and
  // each parent coming before its contents.
  options.sorted = false;
  auto seen = walk(options);
  EXPECT_THAT(seen, UnorderedElementsAreArray(walk({})));
  auto position = [&](const std::string &item) {
    return std::find(seen.begin(), seen.end(), item) - seen.begin();
  };
  EXPECT_LT(position("a d"), position("a/y d"));
  EXPECT_LT(position("a/y d"), position("a/y/z f"));
}

TEST_F(DirWalker, ReversedTakesEachDirectorysEntriesBackwards) {
  // Reversing applies among siblings, not to the whole list: "a" comes after "b.txt" but still
  // before "a/y".
  WalkOptions sorted_back;
  sorted_back.reversed = true;
  EXPECT_THAT(walk(sorted_back), ElementsAre("link l", "fifo p", "dangling l", "c d", "b.txt f",
                                             "a d", "a/y d", "a/y/z f", "a/x f"));

  // In listing order: each directory's children come in the opposite order.
  auto children = [](const std::vector<std::string> &seen) {
    // Groups the paths by parent after cutting off the type letter: "a/y/z f" becomes "a/y/z"
    // under "a/y", and top-level items go under the empty key. This allows a comparison per
    // directory, since the reversed walk is not simply the forward list read backwards.
    std::map<std::string, std::vector<std::string>> by_parent;
    for (const auto &line : seen) {
      auto path = line.substr(0, line.rfind(' '));
      auto slash = path.rfind('/');
      by_parent[slash == std::string::npos ? "" : path.substr(0, slash)].push_back(path);
    }
    return by_parent;
  };
  WalkOptions listing;
  listing.sorted = false;
  WalkOptions listing_back = listing;
  listing_back.reversed = true;
  auto forward = children(walk(listing));
  auto backward = children(walk(listing_back));
  ASSERT_EQ(forward.size(), backward.size());
  for (auto &[parent, names] : forward) {
    std::reverse(names.begin(), names.end());
    // A parent absent from the reversed walk gives an empty list here and so fails the comparison.
    EXPECT_EQ(backward[parent], names) << parent;
  }
}

TEST_F(DirWalker, TypesFromTheListingWithoutInspectingEntries) {
  for (bool sorted : {true, false}) {
    WalkOptions inspected;
    inspected.sorted = sorted;
    WalkOptions listed = inspected;
    // The types then come from the directory listing alone, and the stat data stays zero, which is
    // how the loop below tells that no entry was inspected.
    listed.inspect_entries = false;
    std::vector<WalkEntry> entries;
    auto seen = walk(listed, [&](const WalkEntry &e) {
      entries.push_back(e);
      return WalkAction::proceed;
    });
    EXPECT_EQ(seen, walk(inspected)) << sorted;
    for (const auto &e : entries) EXPECT_EQ(e.info.st_ino, 0u) << e.relative_path;
  }
  // A directory that became a link after the listing is not entered.
  WalkOptions listed;
  listed.inspect_entries = false;
  std::vector<std::string> errors;
  auto seen = walk(listed, [&](const WalkEntry &e) {
    if (e.is_error()) errors.push_back(e.error);
    // Visiting "a" is late enough for root's listing to have been read and early enough for "c"
    // not to have been opened.
    if (e.relative_path == "a" && !e.is_error()) {
      std::filesystem::remove_all(root() / "c");
      std::filesystem::create_directory_symlink(root() / "a", root() / "c");
    }
    return WalkAction::proceed;
  });
  // The stale listing still calls "c" a directory, so it is reported as one; the link is noticed
  // when it is opened. Following it would have listed "c/x".
  EXPECT_THAT(seen, testing::Contains("c d"));
  EXPECT_THAT(seen, testing::Not(testing::Contains("c/x f")));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("failed to open directory " + (root() / "c").string()));
}

TEST_F(DirWalker, ErrorsAreReportedAndTheWalkGoesOn) {
  std::vector<std::string> errors;
  auto seen = walk({}, [&](const WalkEntry &e) {
    if (e.is_error()) errors.push_back(e.error);
    // Root's listing is complete when "a" is visited. "b.txt" then fails its inspection, while the
    // new "c" is accepted, because it was swapped before it was inspected and nothing contradicts
    // it.
    if (e.relative_path == "a" && !e.is_error()) {
      // Gone after the listing was read.
      std::filesystem::remove(root() / "b.txt");
      // "c" swapped for another directory after it was listed.
      std::filesystem::rename(root() / "c", root() / "c-old");
      std::filesystem::create_directory(root() / "c");
    }
    return WalkAction::proceed;
  });
  // The names were read before the changes, so "c-old" is not among them.
  EXPECT_THAT(seen, ElementsAre("a d", "a/x f", "a/y d", "a/y/z f", "b.txt error", "c d",
                                "dangling l", "fifo p", "link l"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "failed to inspect " + (root() / "b.txt").string() + ": No such file or directory");

  // A directory replaced between its inspection and its open is not entered.
  std::filesystem::create_directory(root() / "c" / "inner");
  errors.clear();
  seen = walk({}, [&](const WalkEntry &e) {
    if (e.is_error()) errors.push_back(e.error);
    if (e.relative_path == "c" && !e.is_error()) {
      // The old directory is renamed rather than deleted, so it still exists and the new one
      // cannot be given its inode number, which would make the two look alike.
      std::filesystem::rename(root() / "c", root() / "c-gone");
      std::filesystem::create_directory(root() / "c");
    }
    return WalkAction::proceed;
  });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("changed during the walk"));
  EXPECT_THAT(seen, testing::Not(testing::Contains("c/inner d")));

  // ... nor one replaced by a link.
  errors.clear();
  seen = walk({}, [&](const WalkEntry &e) {
    if (e.is_error()) errors.push_back(e.error);
    if (e.relative_path == "c" && !e.is_error()) {
      // This "c" is the empty directory made during the walk before, which is why a plain remove
      // is enough.
      std::filesystem::remove(root() / "c");
      std::filesystem::create_directory_symlink(root() / "a", root() / "c");
    }
    return WalkAction::proceed;
  });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("failed to open directory " + (root() / "c").string()));
  EXPECT_THAT(seen, testing::Not(testing::Contains("c/x f")));
}

TEST_F(DirWalker, RootMustBeARealDirectory) {
  auto noop = [](const WalkEntry &) { return WalkAction::proceed; };
  // A bad root fails the whole call, unlike a bad entry further down, which is handed to the
  // visitor. A link is refused even though it leads to a directory.
  EXPECT_THAT(walk_directory(root() / "link", {}, noop).error(),
              HasSubstr("failed to open directory " + (root() / "link").string()));
  EXPECT_THAT(walk_directory(root() / "b.txt", {}, noop).error(), HasSubstr("Not a directory"));
  EXPECT_THAT(walk_directory(root() / "missing", {}, noop).error(),
              HasSubstr("No such file or directory"));
}

// A tree deeper than the directories held open: at each of its levels two
// files, a folder with a file, and the next level.
class DeepDirWalker : public testing::Test {
 protected:
  // Well above the largest small bound tried below, 7, so that levels have to be closed and
  // reopened.
  static constexpr int kLevels = 40;
  void SetUp() override {
    auto at = root();
    std::filesystem::create_directory(at);
    for (int i = 0; i < kLevels; ++i) {
      testlib::write_file(at / "f1", "1");
      // In sorted order "side" comes after "n", so each level still has entries to read once
      // everything below it is done. That is what forces a closed directory to be opened again.
      std::filesystem::create_directory(at / "side");
      testlib::write_file(at / "side" / "s", "s");
      at /= "n";
      std::filesystem::create_directory(at);
      testlib::write_file(at.parent_path() / "f2", "2");
    }
  }
  std::filesystem::path root() const { return dir_.path() / "root"; }

  // The items, and the most descriptors open at any visit beyond those
  // open before the walk.
  std::pair<std::vector<std::string>, int> walk(WalkOptions options, std::size_t open_bound) {
    options.max_open_directories = open_bound;
    std::vector<std::string> seen;
    // Descriptors already open in the test process are subtracted, which leaves those of the walk.
    const int before = testlib::open_descriptors();
    int most = 0;
    auto status = walk_directory(root(), options, [&](const WalkEntry &e) {
      seen.push_back(describe(e));
      most = std::max(most, testlib::open_descriptors() - before);
      return WalkAction::proceed;
    });
    EXPECT_TRUE(status.ok()) << status.error();
    return {seen, most};
  }

  testlib::TempDir dir_;
};

TEST_F(DeepDirWalker, FewDirectoriesOpenTheSameItemsInTheSameOrder) {
  auto options = [](bool sorted, bool reversed, bool inspect, int min_depth) {
    WalkOptions o;
    o.sorted = sorted;
    o.reversed = reversed;
    o.inspect_entries = inspect;
    o.min_depth = min_depth;
    // The one-file-system option goes with starting at the root, so a single case covers both.
    o.one_file_system = min_depth == 0;
    return o;
  };
  struct Case {
    const char *name;
    WalkOptions options;
  } cases[] = {
      {"sorted", options(true, false, true, 1)},
      {"listing order", options(false, false, true, 1)},
      {"listing order reversed", options(false, true, true, 1)},
      {"listing order, types listed", options(false, false, false, 1)},
      {"sorted, one file system, from the root", options(true, false, true, 0)},
  };
  for (const auto &c : cases) {
    // A bound of 1000 is never reached in this tree, so this run closes nothing early and serves
    // as the reference.
    const auto [all_open, unbounded] = walk(c.options, 1000);
    // Each level adds f1, f2, side, side/s and n, so 40 levels make 200 items, or 201 with the
    // root.
    ASSERT_EQ(all_open.size(), kLevels * 5u + (c.options.min_depth == 0 ? 1 : 0)) << c.name;
    // Shows that the descriptor count really grows with depth when it is allowed to; otherwise the
    // limits checked below would prove nothing.
    EXPECT_GE(unbounded, kLevels) << c.name;
    for (std::size_t bound : {1u, 2u, 7u}) {
      const auto [seen, most] = walk(c.options, bound);
      EXPECT_EQ(seen, all_open) << c.name << ", " << bound << " open";
      // The bound, and the one being opened below them.
      EXPECT_LE(most, static_cast<int>(bound) + 1) << c.name << ", " << bound << " open";
    }
  }
}

TEST_F(DeepDirWalker, AClosedLevelIsReopenedOnlyAsTheDirectoryItWas) {
  auto walk_changing = [&](std::function<void()> change) {
    WalkOptions options;
    // With one directory held open, the upper levels are closed by the time the walk reaches the
    // bottom, so coming back up must find them again after the change.
    options.max_open_directories = 1;
    std::vector<std::string> seen;
    std::vector<std::string> errors;
    EXPECT_TRUE(walk_directory(root(), options, [&](const WalkEntry &e) {
                  seen.push_back(describe(e));
                  if (e.is_error()) errors.push_back(e.error);
                  // The change is made three levels down, while the "side" folders of the levels
                  // above are still to be visited.
                  if (e.relative_path == "n/n/n/f1" && !e.is_error()) change();
                  return WalkAction::proceed;
                }).ok());
    return std::pair(seen, errors);
  };
  // The level moved away with what is below it: followed, like an open one.
  {
    auto [seen, errors] = walk_changing([&] { std::filesystem::rename(root() / "n", root() / "moved"); });
    EXPECT_TRUE(errors.empty()) << errors.front();
    // This item is read on the way back up, so its presence shows that the level was found again.
    // It keeps the path it had when the walk went down, although the folder now has another name.
    EXPECT_THAT(seen, testing::Contains("n/n/side d"));
    EXPECT_THAT(seen, testing::Contains("side/s f"));
    // Undoes the move, since the next walk expects the original tree.
    std::filesystem::rename(root() / "moved", root() / "n");
  }
  // Its child moved elsewhere: the level is found again from the root.
  {
    // The parent of the moved directory is now root, so going up from it would not lead back to
    // "n/n".
    auto [seen, errors] = walk_changing([&] { std::filesystem::rename(root() / "n/n/n", root() / "n-moved"); });
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_THAT(seen, testing::Contains("n/n/side d"));
    std::filesystem::rename(root() / "n-moved", root() / "n/n/n");
  }
  // Both, and another folder put in its place: what is left of it is not
  // taken from the stranger.
  auto [seen, errors] = walk_changing([&] {
    std::filesystem::rename(root() / "n/n/n", root() / "n-moved");
    std::filesystem::rename(root() / "n/n", root() / "n-old");
    std::filesystem::create_directory(root() / "n/n");
    // The stranger gets a "side" of its own, so taking the remaining entries from it by mistake
    // would show up as "n/n/side".
    std::filesystem::create_directory(root() / "n/n/side");
  });
  // The lost level gives one error, not one for each entry left in it, and the walk continues with
  // the level above, as "n/side" shows.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "directory " + (root() / "n/n").string() + " changed during the walk");
  EXPECT_THAT(seen, testing::Not(testing::Contains("n/n/side d")));
  EXPECT_THAT(seen, testing::Contains("n/side d"));
}

TEST(DirWalkerDepth, AChainDeeperThanTheDescriptorLimitIsWalkedWhole) {
  testlib::TempDir dir;
  // 2000 nested directories against a limit of 64 descriptors: with default options the walker has
  // to stay within the limit by itself.
  testlib::DeepChain chain(dir.path(), 2000);
  testlib::write_file(chain.at(2000) / "leaf", "x");
  std::vector<std::string> errors;
  int directories = 0;
  bool leaf = false;
  {
    // The block confines the low limit to the walk, so the checks after it run without it.
    testlib::DescriptorLimit limit(64);
    ASSERT_TRUE(walk_directory(dir.path(), {}, [&](const WalkEntry &e) {
                  if (e.is_error()) errors.push_back(e.error);
                  if (e.type == EntryType::directory) ++directories;
                  if (e.relative_path == testlib::DeepChain::relative(2000) + "/leaf") leaf = true;
                  return WalkAction::proceed;
                }).ok());
  }
  EXPECT_TRUE(errors.empty()) << errors.size() << " errors, the first: " << errors.front();
  // The starting directory is not counted, as the default options do not report it.
  EXPECT_EQ(directories, 2000);
  EXPECT_TRUE(leaf);
}

TEST(DirWalkerDevices, OneFileSystemDoesNotEnterOtherDevices) {
  struct stat dev {
  }, pts{};
  // The test needs a real file system boundary, which shows as two different device numbers;
  // without one there is nothing to check.
  if (::stat("/dev", &dev) != 0 || ::stat("/dev/pts", &pts) != 0 || dev.st_dev == pts.st_dev)
    GTEST_SKIP() << "needs /dev/pts on its own file system";
  auto walk_dev = [](bool one_fs, bool inspect) {
    std::vector<std::string> seen;
    WalkOptions options;
    options.one_file_system = one_fs;
    options.inspect_entries = inspect;
    options.max_depth = 2;
    EXPECT_TRUE(walk_directory("/dev", options, [&](const WalkEntry &e) {
                  // Entries that fail are left out, because /dev belongs to the running system and
                  // its contents are not under the test's control.
                  if (!e.is_error()) seen.push_back(e.relative_path);
                  return WalkAction::proceed;
                }).ok());
    return seen;
  };
  // Both ways are tried because a directory listing gives names and types but no device number, so
  // the boundary has to be recognised without the inspection too.
  for (bool inspect : {true, false}) {
    auto all = walk_dev(false, inspect);
    auto one = walk_dev(true, inspect);
    // Shows that the item can be reached when boundaries are ignored; otherwise its absence from
    // the other list would mean nothing.
    EXPECT_THAT(all, testing::Contains("pts/ptmx")) << inspect;
    EXPECT_THAT(one, testing::Contains("pts")) << inspect;  // reported, not entered
    EXPECT_THAT(one, testing::Not(testing::Contains("pts/ptmx"))) << inspect;
  }
}

}  // namespace
}  // namespace ostrel::support
