/*
 * Follows real descriptors through moves, release and reset of UniqueFd, and asks the system after
 * each stage whether they are still open.
 */
#include "support/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace ostrel::support {
namespace {

// Reading the descriptor flags changes nothing and fails when the number is not open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceAndMovesOwnership) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    // The inner scope ends the lives of a, b and c before the next check; only c still owns raw by
    // then.
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    UniqueFd c;
    c = std::move(b);
    EXPECT_FALSE(b.valid());
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  UniqueFd owner(kept);
  EXPECT_EQ(owner.release(), kept);
  EXPECT_FALSE(owner.valid());
  EXPECT_TRUE(is_open(kept));

  int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  owner.reset(kept);
  // Taking a new descriptor closes the one held before.
  owner.reset(other);
  EXPECT_FALSE(is_open(kept));
  EXPECT_TRUE(is_open(other));
  owner.reset();
  EXPECT_FALSE(is_open(other));
}

}  // namespace
}  // namespace ostrel::support
