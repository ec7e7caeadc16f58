/*
 * Exercises recursive removal on real temporary directories. The call returns an error code, which
 * converts to false on success. Covered are links and special files, a folder that cannot be
 * changed, and chains of directories deeper than the number of descriptors the process may open.
 */
#include "support/remove_tree.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "testlib/deep_tree.hpp"
#include "testlib/testlib.hpp"
#include "testlib/unprivileged.hpp"

namespace ostrel::support {
namespace {

namespace fs = std::filesystem;

TEST(RemoveTree, RemovesEverythingBelowWithoutFollowingLinks) {
  testlib::TempDir dir;
  testlib::TempDir outside;
  testlib::write_file(outside / "keep", "k");
  fs::create_directories(dir / "tree/a/b/c");
  fs::create_directories(dir / "tree/empty");
  testlib::write_file(dir / "tree/file", "f");
  testlib::write_file(dir / "tree/a/b/c/deep", "d");
  fs::create_directory_symlink(outside.path(), dir / "tree/a/to-outside");
  fs::create_symlink(outside / "keep", dir / "tree/a/b/to-keep");
  // A plain read-only open of a FIFO waits for a writer, so removal has to unlink it without
  // opening it that way.
  ASSERT_EQ(::mkfifo((dir / "tree/a/fifo").c_str(), 0600), 0);

  EXPECT_FALSE(remove_tree(dir / "tree"));
  // The link-aware status would also notice a dangling link left at this path.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_EQ(testlib::read_file(outside / "keep"), "k");

  // A missing path is no error; a file or a link is removed itself.
  EXPECT_FALSE(remove_tree(dir / "missing"));
  testlib::write_file(dir / "plain", "p");
  fs::create_directory_symlink(outside.path(), dir / "link");
  EXPECT_FALSE(remove_tree(dir / "plain"));
  EXPECT_FALSE(remove_tree(dir / "link"));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_TRUE(fs::exists(outside / "keep"));
}

TEST(RemoveTree, TheFirstFailureIsTheAnswer) {
  testlib::TempDir dir;
  fs::create_directories(dir / "tree/locked");
  testlib::write_file(dir / "tree/locked/f", "f");
  // Root bypasses permission checks, so the refusal can be seen only without privileges.
  testlib::run_unprivileged({dir.path()}, [&] {
    // Without write permission the folder can be listed and entered, but unlinking f inside it
    // fails.
    fs::permissions(dir / "tree/locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(remove_tree(dir / "tree"), std::errc::permission_denied);
    EXPECT_TRUE(fs::exists(dir / "tree/locked/f"));
    // Restores access so that the temporary directory can be cleaned up.
    fs::permissions(dir / "tree/locked", fs::perms::owner_all);
  });
}

TEST(RemoveTree, AChainDeeperThanTheDescriptorLimitGoesWhole) {
  testlib::TempDir dir;
  fs::create_directory(dir / "tree");
  // With 2000 levels and a limit of 64, holding one descriptor open per level would run out long
  // before the bottom.
  testlib::DeepChain chain(dir / "tree", 2000);
  for (int level : {1, 1000, 2000}) testlib::write_file(chain.at(level) / "f", "f");
  std::error_code error;
  {
    testlib::DescriptorLimit limit(64);
    error = remove_tree(dir / "tree");
  }
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(fs::exists(dir / "tree"));
}

// The tests' own temporary folders go whole too, whatever a test left in them.
TEST(RemoveTree, ATestsTemporaryFolderDeeperThanTheDescriptorLimitGoesWhole) {
  fs::path top;
  {
    // Declared empty first and filled later, because the chain needs the folder's path while it
    // must outlive the folder.
    std::optional<testlib::DeepChain> chain;  // goes last, after the folder
    // Locals are destroyed in reverse order, so the folder declared after this one is removed
    // while the limit still applies.
    testlib::DescriptorLimit limit(64);
    testlib::TempDir dir;
    top = dir.path();
    chain.emplace(dir.path(), 200);
    testlib::write_file(chain->at(200) / "f", "f");
  }
  EXPECT_FALSE(fs::exists(top));
}

}  // namespace
}  // namespace ostrel::support
