#include "update/update_package.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>

#include "testlib/testlib.hpp"

namespace ostrel::desktop_updater {
namespace {
namespace fs = std::filesystem;

struct Entry {
  std::string name;
  std::string content;
  unsigned mode = 0100644;  // unix st_mode in the external attributes
};

// A zip written by libzip with the entries as given, read back as bytes.
std::string make_zip(const testlib::TempDir &tmp, const std::vector<Entry> &entries) {
  auto path = tmp / "p.zip";
  fs::remove(path);
  int error = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (z == nullptr) throw std::runtime_error("zip_open");
  for (const auto &e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // The entries outlive zip_close, which reads the buffers.
      zip_source_t *src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    }
    if (index < 0) throw std::runtime_error("zip add " + e.name);
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  return testlib::read_file(path);
}

TEST(UpdatePackage, RefusesEntriesThatCouldEscapeOrAreNotPlainFiles) {
  struct Case {
    Entry entry;
    const char *why;
  };
  const Case cases[] = {
      {{"/etc/passwd", "x"}, "absolute"},
      {{"../outside", "x"}, "parent"},
      {{"bin/../../outside", "x"}, "inner parent"},
      {{"./app", "x"}, "dot segment"},
      {{"bin//app", "x"}, "empty segment"},
      {{"bin\\..\\app", "x"}, "backslash"},
      {{"link", "/etc/passwd", 0120777}, "symbolic link"},
      {{"fifo", "", 010644}, "fifo"},
  };
  for (const auto &c : cases) {
    testlib::TempDir tmp;
    fs::create_directory(tmp / "into");
    auto status = extract_package(make_zip(tmp, {{"app", "bin", 0100755}, c.entry}), tmp / "into");
    ASSERT_FALSE(status.ok()) << c.why;
    EXPECT_EQ(status.error().rfind("update_package_invalid: ", 0), 0u) << status.error();
    EXPECT_FALSE(fs::exists(tmp / "outside")) << c.why;
    EXPECT_FALSE(fs::is_symlink(tmp / "into" / "link")) << c.why;
  }
  testlib::TempDir tmp;
  fs::create_directory(tmp / "into");
  EXPECT_FALSE(extract_package("not a zip", tmp / "into").ok());
  EXPECT_FALSE(extract_package(make_zip(tmp, {{"a", "1"}, {"a/b", "2"}}), tmp / "into").ok());
}

TEST(UpdatePackage, SwapsTheTreeAndKeepsTheExecutableBit) {
  testlib::TempDir tmp;
  const fs::path install = tmp / "ostrel";
  fs::create_directories(install / "resources");
  testlib::write_file(install / "ostrel-desktop", "old program");
  testlib::write_file(install / "resources" / "stale", "old");
  auto zip = make_zip(tmp, {{"ostrel-desktop", "new program", 0100755},
                            {"resources/", "", 040755},
                            {"resources/veltan-server/manifest.json", "{}"}});
  auto status = install_package_tree(zip, {install, "ostrel-desktop"});
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(testlib::read_file(install / "ostrel-desktop"), "new program");
  EXPECT_EQ(testlib::read_file(install / "resources" / "veltan-server" / "manifest.json"), "{}");
  EXPECT_FALSE(fs::exists(install / "resources" / "stale"));
  EXPECT_EQ(fs::status(install / "ostrel-desktop").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_EQ(fs::status(install / "resources" / "veltan-server" / "manifest.json").permissions() &
                fs::perms::owner_exec,
            fs::perms::none);
  // Nothing left beside the install: no staging, no old tree.
  std::vector<std::string> beside;
  for (const auto &e : fs::directory_iterator(tmp.path())) beside.push_back(e.path().filename());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"ostrel", "p.zip"}));
}

TEST(UpdatePackage, APackageWithoutTheProgramLeavesTheInstallAlone) {
  testlib::TempDir tmp;
  const fs::path install = tmp / "ostrel";
  fs::create_directories(install);
  testlib::write_file(install / "ostrel-desktop", "old program");
  for (const auto &entries :
       std::vector<std::vector<Entry>>{{{"other", "x", 0100755}},
                                       {{"ostrel-desktop", "not executable", 0100644}},
                                       {{"ostrel-desktop", "x", 0100755}, {"../escape", "x"}}}) {
    auto status = install_package_tree(make_zip(tmp, entries), {install, "ostrel-desktop"});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(testlib::read_file(install / "ostrel-desktop"), "old program");
    std::size_t beside = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(tmp.path())) ++beside;
    EXPECT_EQ(beside, 2u);  // the install and the zip
  }
}

}  // namespace
}  // namespace ostrel::desktop_updater
