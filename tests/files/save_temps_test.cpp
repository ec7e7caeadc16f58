#include "files/save_temps.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "files/drive_files.hpp"
#include "files/replace_file.hpp"
#include "files_fixture.hpp"

namespace ostrel::files_test {
namespace {

class SaveTemps : public FilesTest {
 protected:
  // A file last written `hours` ago.
  fs::path aged(const std::string &relative, int hours) {
    fs::path path = write(relative, "partial");
    const std::time_t then = std::time(nullptr) - hours * 3600;
    timespec times[2] = {{then, 0}, {then, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) ADD_FAILURE() << "utimensat " << path;
    return path;
  }
  // Leftovers of killed saves and things that only look like them.
  void litter(const std::string &folder) {
    aged(folder + "/.ostrel-save-AAAAAA.tmp", 25);
    aged(folder + "/.ostrel-save-BBBBBB.tmp", 2);
    aged(folder + "/.tmpCCCCCC", 25);
    aged(folder + "/.ostrel-save-DDDDDD.tmp.keep", 25);
    fs::create_directory(root() / folder / ".ostrel-save-EEEEEE.tmp");
  }
  const std::vector<std::string> kept{".ostrel-save-BBBBBB.tmp", ".ostrel-save-DDDDDD.tmp.keep",
                                      ".ostrel-save-EEEEEE.tmp", ".tmpCCCCCC"};
};

TEST_F(SaveTemps, NamesAreRecognisedAsOurs) {
  for (int i = 0; i < 50; ++i) {
    auto name = files::save_temp_name();
    ASSERT_TRUE(name.ok());
    EXPECT_TRUE(files::is_save_temp_name(*name)) << *name;
  }
  for (const char *other : {".tmpAbC123", ".ostrel-save-AbC12.tmp", ".ostrel-save-AbC1234.tmp",
                            ".ostrel-save-AbC12!.tmp", "ostrel-save-AbC123.tmp",
                            ".ostrel-save-AbC123.tmpx"})
    EXPECT_FALSE(files::is_save_temp_name(other)) << other;
}

TEST_F(SaveTemps, ASaveRemovesLeftoversOlderThanADay) {
  litter("replaced");
  ASSERT_FALSE(files::replace_file(root() / "replaced" / "bundle.zip", "new").has_value());
  auto expected = kept;
  expected.push_back("bundle.zip");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(root() / "replaced"), expected);

  litter("downloads");
  ASSERT_TRUE(drive_files::write_download(root() / "downloads" / "file.bin", {1, 2}).ok());
  expected = kept;
  expected.push_back("file.bin");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(root() / "downloads"), expected);
}

TEST_F(SaveTemps, TheTemporaryOfASaveIsRecognisable) {
  int error = 0;
  auto temp = files::create_dot_temp(root(), error);
  ASSERT_TRUE(temp.has_value()) << error;
  EXPECT_TRUE(files::is_save_temp_name(temp->path.filename().string())) << temp->path;
  EXPECT_EQ(temp->path.parent_path(), root());
}

}  // namespace
}  // namespace ostrel::files_test
