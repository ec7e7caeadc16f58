#include "support/zip_entry_bound.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <optional>
#include <string>

#include "support/unique_fd.hpp"
#include "testlib/testlib.hpp"
#include "testlib/zip_shapes.hpp"

namespace ostrel::support {
namespace {

constexpr std::uint64_t kLimit = 10000;

UniqueFd open_read(const std::filesystem::path &path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// What libzip itself takes from the archive; none when it does not open it.
std::optional<std::uint64_t> libzip_entries(const std::filesystem::path &path) {
  int error = 0;
  zip_t *archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return std::nullopt;
  auto count = zip_get_num_entries(archive, 0);
  zip_discard(archive);
  return static_cast<std::uint64_t>(count);
}

TEST(ZipEntryBound, CountsWhatAReaderWouldTake) {
  struct Case {
    const char *name;
    testlib::ZipShape shape;
    std::uint64_t bound;
  } cases[] = {
      {"three", {.headers = 3}, 3},
      {"none", {.headers = 0}, 0},
      {"at the limit", {.headers = kLimit}, kLimit},
      {"zip64, few", {.headers = 5, .zip64 = true}, 5},
      {"zip64, a million", {.headers = 1000000, .zip64 = true}, 1000000},
      // A count that wrapped at 65,536: libzip reads on to the directory's end.
      {"wrapped count", {.headers = 65536 + 4464}, kLimit + 1},
      // The count alone: the directory is never read for it.
      {"a million over a hole", {.headers = 1000000, .zip64 = true, .hole = true}, 1000000},
      {"declared above the directory", {.headers = 2, .declared = 60000}, 60000},
  };
  for (const auto &c : cases) {
    testlib::TempDir dir;
    testlib::write_zip_shape(dir / "a.zip", c.shape);
    auto fd = open_read(dir / "a.zip");
    ASSERT_TRUE(fd) << c.name;
    ::lseek(fd.get(), 7, SEEK_SET);
    auto bound = zip_entry_bound(fd.get(), kLimit);
    ASSERT_TRUE(bound.ok()) << c.name << ": " << bound.error();
    EXPECT_EQ(*bound, c.bound) << c.name;
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 7) << c.name << ": the offset stays";
    // Within the limit the bound is libzip's own count; above it libzip takes
    // more than the limit too (or gives up on the archive).
    if (c.shape.hole || c.shape.declared != UINT64_MAX || c.shape.headers > 100000) continue;
    auto taken = libzip_entries(dir / "a.zip");
    ASSERT_TRUE(taken) << c.name;
    if (*bound <= kLimit)
      EXPECT_EQ(*taken, *bound) << c.name;
    else
      EXPECT_GT(*taken, kLimit) << c.name;
  }
}

TEST(ZipEntryBound, FilesWithoutAnEndRecordAreLeftToTheReader) {
  for (const std::string &bytes : {std::string(), std::string("not a zip"), std::string(70000, 'P')}) {
    testlib::TempDir dir;
    testlib::write_file(dir / "a.zip", bytes);
    auto fd = open_read(dir / "a.zip");
    auto bound = zip_entry_bound(fd.get(), kLimit);
    ASSERT_TRUE(bound.ok()) << bound.error();
    EXPECT_EQ(*bound, 0u) << bytes.size();
  }
}

// libzip builds a table for every end record it finds: copies of one make it
// walk the same directory again and again (2,900 copies of the end of a
// 10,000-entry archive cost it two minutes).
TEST(ZipEntryBound, MoreThanOneEndRecordWithADirectoryIsRefused) {
  testlib::TempDir dir;
  testlib::write_zip_shape(dir / "a.zip", {.headers = 3, .extra_end_records = 1});
  auto fd = open_read(dir / "a.zip");
  EXPECT_EQ(zip_entry_bound(fd.get(), kLimit).error(), "more than one end of central directory record");
  testlib::write_zip_shape(dir / "b.zip", {.headers = 3, .zip64 = true, .extra_end_records = 2});
  fd = open_read(dir / "b.zip");
  EXPECT_EQ(zip_entry_bound(fd.get(), kLimit).error(), "more than one end of central directory record");

  // One that leads nowhere, as in a stored archive inside the last entry,
  // costs nothing and is let be.
  testlib::write_zip_shape(dir / "c.zip", {.headers = 3});
  std::string stray("PK\x05\x06\0\0\0\0\x32\0\x32\0\x10\0\0\0\x05\0\0\0\0\0", 22);
  testlib::write_file(dir / "c.zip", testlib::read_file(dir / "c.zip") + stray);
  fd = open_read(dir / "c.zip");
  auto bound = zip_entry_bound(fd.get(), kLimit);
  ASSERT_TRUE(bound.ok()) << bound.error();
  EXPECT_EQ(*bound, 50u);
  EXPECT_EQ(libzip_entries(dir / "c.zip"), 3u);
}

}  // namespace
}  // namespace ostrel::support
