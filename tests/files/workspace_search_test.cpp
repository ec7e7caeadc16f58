// Workspace search: what is skipped, the limits, and the folder checks.

#include "files/workspace_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files_fixture.hpp"
#include "testlib/deep_tree.hpp"
#include "support/fs/dir_walker.hpp"

namespace ostrel::files_test {
namespace {

using Paths = std::vector<std::string>;

// Each test builds its own tree under root() and compares the whole answer, so order and
// unexpected extras count as much as the expected matches.
class WorkspaceSearch : public FilesTest {
 protected:
  // A failed search is recorded with its error text and becomes an empty list, so a test that
  // expects no matches cannot pass on an error.
  Paths find(const std::string &query) {
    auto found = workspace_search::find_files(root().string(), query);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : Paths{};
  }
};

// A workspace 2,000 folders deep, under a limit of 256 open descriptors:
// the deepest files are found as the shallow ones are.
TEST_F(WorkspaceSearch, ADeepTreeIsSearchedWholeUnderTheDescriptorLimit) {
  testlib::DeepChain chain(root(), 2000);
  Paths expected;
  for (int level : {1, 500, 1999, 2000}) {
    const std::string name = "Hit-" + std::to_string(level) + ".txt";
    testlib::write_file(chain.at(level) / name, "");
    testlib::write_file(chain.at(level) / ("other-" + std::to_string(level)), "");
    expected.push_back(testlib::DeepChain::relative(level) + "/" + name);
  }
  std::sort(expected.begin(), expected.end());
  // Set only once the tree is built, so the limit bears on the search and not on the setup; it
  // stays in scope through the find below.
  testlib::DescriptorLimit limit(256);
  EXPECT_EQ(find("hit"), expected);
}

TEST_F(WorkspaceSearch, MatchesIgnoringCaseAndAnswersDiskSpellingSorted) {
  write("readme.md", "");
  write("docs/Readme.txt", "");
  write("src/main.rs", "");
  write("other.txt", "");
  EXPECT_EQ(find("  README "), (Paths{"docs/Readme.txt", "readme.md"}));
  // The query is matched against the relative path, so a folder name finds the files below it,
  // while the folder itself is not listed.
  EXPECT_EQ(find("src"), (Paths{"src/main.rs"}));
  EXPECT_EQ(find("src/main.rs"), (Paths{"src/main.rs"}));
  EXPECT_EQ(find("src/main.rs.x"), Paths{});
  // Full Unicode lower-casing on both sides.
  write("ÜBER.txt", "");
  EXPECT_EQ(find("über"), (Paths{"ÜBER.txt"}));
}

TEST_F(WorkspaceSearch, SkipsHiddenNodeModulesAndLinks) {
  write(".env", "");
  write(".git/config-x", "");
  write("node_modules/pkg/x.js", "");
  write("lib/node_modules", "");  // a regular file of that name is returned
  write("real/x.txt", "");
  fs::create_symlink(root() / "real/x.txt", root() / "link-x.txt");
  fs::create_symlink(root() / "real", root() / "linkdir-x");
  EXPECT_EQ(find("x"), (Paths{"real/x.txt"}));
  // node_modules/pkg/x.js contains the query too, but the folder of that name is never entered;
  // only the regular file comes back.
  EXPECT_EQ(find("node_modules"), (Paths{"lib/node_modules"}));
  EXPECT_EQ(find("env"), Paths{});
}

TEST_F(WorkspaceSearch, PathsThatAreNotUtf8AreSkipped) {
  write("bad\xFF/x-in.txt", "");
  write("x-bad\xFF.txt", "");
  // The escape ends after FF because h is not a hex digit; a name going on with a to f or a digit
  // would be read into it.
  write(".\xFFhidden/x-hidden.txt", "");
  write("NOTES/X-Upper.TXT", "");
  write("Ärger/x-umlaut.txt", "");
  // The order is by bytes: N is 0x4E and the first byte of Ä is 0xC3, so NOTES comes first.
  EXPECT_EQ(find("X-"), (Paths{"NOTES/X-Upper.TXT", "Ärger/x-umlaut.txt"}));
  EXPECT_EQ(find("ärger/X"), (Paths{"Ärger/x-umlaut.txt"}));
}

TEST_F(WorkspaceSearch, StopsAtThirtyMatches) {
  for (int i = 0; i < 40; ++i) write("m/hit-" + std::to_string(i), "");
  EXPECT_EQ(find("hit").size(), 30u);
}

TEST_F(WorkspaceSearch, ItemsAfterTheThirtyThousandthAreNotSeen) {
  // 30,001 files; the walk order is the listing order, read here with the
  // same walker.
  char name[16];
  // The names run from f00000x to f30000x, all seven characters long, so none contains another and
  // each query below can match just one file.
  for (int i = 0; i <= 30000; ++i) {
    std::snprintf(name, sizeof name, "f%05dx", i);
    testlib::write_file(root() / name, "");
  }
  std::vector<std::string> order;
  support::WalkOptions options;
  // With sorting on, the recorded order could differ from the search's own, and index 30000 might
  // not be the item past the limit.
  options.sorted = false;
  ASSERT_TRUE(support::walk_directory(root(), options, [&](const support::WalkEntry &entry) {
    order.push_back(entry.relative_path);
    return support::WalkAction::proceed;
  }));
  ASSERT_EQ(order.size(), 30001u);
  // Indexes count from zero: 29999 is the 30,000th item, the last one seen, and 30000 is the first
  // one beyond.
  EXPECT_EQ(find(order[29999]), Paths{order[29999]});
  EXPECT_EQ(find(order[30000]), Paths{});
}

TEST_F(WorkspaceSearch, FolderChecks) {
  struct Case {
    std::string directory;
    std::string error;
  } cases[] = {
      {"/", "Workspace must be a folder below the filesystem root"},
      {"relative/dir", "Workspace must be a local absolute directory"},
      {"//server/share", "Workspace must be a local absolute directory"},
      {"\\\\server\\share", "Workspace must be a local absolute directory"},
      {(root() / "missing").string(), "Workspace is unavailable"},
      {write("file.txt", "").string(), "Workspace must be a folder below the filesystem root"},
  };
  for (const auto &c : cases) {
    auto found = workspace_search::find_files(c.directory, "x");
    ASSERT_FALSE(found) << c.directory;
    EXPECT_EQ(found.error(), c.error) << c.directory;
  }
  // An empty query answers at once, whatever the folder.
  auto empty = workspace_search::find_files("relative", " \t\u3000");
  // U+3000, the ideographic space, is trimmed like the blank and the tab, leaving nothing to
  // search for; with the query "x" a relative folder is an error, as in the cases above.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace ostrel::files_test
