// Opening named files without blocking, bounded reads, and panel entries as paths.

#include "files/file_access.hpp"

#include <unistd.h>

#include "files/pickers/dialog_paths.hpp"
#include "files_fixture.hpp"

namespace ostrel::files {
namespace {

using namespace files_test;

// Checks the low-level file access beneath the commands: opening without waiting, reading into a
// caller's buffer up to a cap, and turning panel entries into local paths. An opened file carries
// its descriptor together with its stat data, so the tests judge the type from the file they
// actually hold.
class FileAccessTest : public FilesTest {};

TEST_F(FileAccessTest, OpeningAFifoReturnsAtOnceWithItsType) {
  make_fifo(root() / "pipe");
  auto opened = open_for_reading(root() / "pipe");
  ASSERT_TRUE(opened.ok()) << opened.error_number;
  EXPECT_FALSE(opened.is_regular());
  EXPECT_TRUE(S_ISFIFO(opened.info.st_mode));

  fs::create_symlink(write("t", "x"), root() / "link");
  // The second argument refuses a symlink as the last component with ELOOP; without it, the link
  // is followed to the regular file.
  EXPECT_EQ(open_for_reading(root() / "link", true).error_number, ELOOP);
  EXPECT_TRUE(open_for_reading(root() / "link").is_regular());
  EXPECT_EQ(open_for_reading(root() / "missing").error_number, ENOENT);
}

TEST_F(FileAccessTest, ReadUpToStopsAtTheCapAndGrowsOnlyPastTheReservation) {
  write("data", std::string(100'000, 'd'));
  auto opened = open_for_reading(root() / "data");
  ASSERT_TRUE(opened.is_regular());
  std::vector<std::uint8_t> buffer;
  buffer.reserve(10);
  // The cap is on the buffer's total size, not on one call. This stops at 12 bytes, and the next
  // call continues from there to 100000.
  ASSERT_EQ(read_up_to(opened.fd.get(), buffer, 12), 0);
  EXPECT_EQ(buffer.size(), 12u);  // past the reservation, up to the cap
  ASSERT_EQ(read_up_to(opened.fd.get(), buffer, 1'000'000), 0);
  EXPECT_EQ(buffer.size(), 100'000u);

  auto again = open_for_reading(root() / "data");
  std::vector<std::uint8_t> exact;
  // One byte more than the file leaves room for the read that finds the end, so no reallocation is
  // needed.
  exact.reserve(100'001);
  const auto *data = exact.data();
  ASSERT_EQ(read_up_to(again.fd.get(), exact, 200'000), 0);
  EXPECT_EQ(exact.size(), 100'000u);
  EXPECT_EQ(exact.data(), data);  // the one reserved buffer
}

TEST(LocalPath, AbsolutePathsAndLocalFileUrls) {
  EXPECT_EQ(local_path("/a/b"), fs::path("/a/b"));
  EXPECT_EQ(local_path("file:///tmp/a%20b"), fs::path("/tmp/a b"));
  EXPECT_EQ(local_path("file://localhost/tmp/x"), fs::path("/tmp/x"));
  // Only an empty host or "localhost" names this machine; another host is not mapped to a local
  // path.
  EXPECT_FALSE(local_path("file://server/share/x"));
  EXPECT_FALSE(local_path("https://example.com/x"));
  EXPECT_FALSE(local_path("relative/x"));
  EXPECT_FALSE(local_path(""));
}

}  // namespace
}  // namespace ostrel::files
