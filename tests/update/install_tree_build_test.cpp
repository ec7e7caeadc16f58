// The build lays out an install tree of the desktop program; the build's own
// program folder is not one.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app_config.hpp"
#include "testlib/testlib.hpp"
#include "update/install_marker.hpp"

namespace ostrel::desktop_updater {
namespace {
namespace fs = std::filesystem;

TEST(InstallTreeBuild, TheBuildsInstallTreeHoldsTheProgramResourcesAndMarker) {
  const fs::path tree = testlib::build_dir() / "install-tree";
  const auto identity = app_config::build().config.identity;
  auto marker = read_install_marker(tree);
  ASSERT_TRUE(marker.ok()) << marker.error();
  EXPECT_EQ(marker->identifier, identity.identifier);
  EXPECT_EQ(marker->version, identity.version);
  EXPECT_TRUE(check_install_tree(tree, identity.identifier).ok());

  struct stat program {};
  ASSERT_EQ(::stat((tree / "ostrel-desktop").c_str(), &program), 0);
  EXPECT_TRUE(S_ISREG(program.st_mode) && (program.st_mode & 0111) != 0);
  EXPECT_EQ(fs::file_size(tree / "ostrel-desktop"),
            fs::file_size(testlib::build_dir() / "src" / "ostrel-desktop"));
  EXPECT_TRUE(fs::exists(tree / "resources" / "veltan-server" / "bin" / "veltan-server"));

  // Beside the libraries, the harness and the tests: never an install tree.
  EXPECT_FALSE(check_install_tree(testlib::build_dir() / "src", identity.identifier).ok());
}

}  // namespace
}  // namespace ostrel::desktop_updater
