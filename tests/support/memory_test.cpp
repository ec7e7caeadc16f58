// What the allocator maps on its own once the host has set it up: large
// request buffers get mappings that go back to the system when freed, while
// the mid-sized blocks a window's start makes by the hundred stay in the heap.

#include "support/memory.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>

namespace ostrel::support {
namespace {

// How many mappings a block of `size` adds while it is held.
std::size_t mappings_for(std::size_t size) {
  const std::size_t before = ::mallinfo2().hblks;
  auto *block = static_cast<volatile char *>(std::malloc(size));
  block[0] = 1;  // a block that is used is not left out
  const std::size_t held = ::mallinfo2().hblks;
  std::free(const_cast<char *>(block));
  return held - before;
}

TEST(Memory, LargeBlocksAreMappedAndMidSizedOnesAreNot) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers bring allocators of their own";
#endif
  keep_large_blocks_mapped();
  const struct {
    std::size_t size;
    std::size_t mappings;
  } cases[] = {
      {145936, 0},     // the web engine's display set-up asks for this many times over
      {200 << 10, 0},  // still the heap's
      {512 << 10, 1},  // a block of its own
      {4 << 20, 1},    // a large request's buffer
      {4 << 20, 1},    // and again after one was freed: the threshold does not rise
      {64 << 20, 1},   // the largest bodies
  };
  for (const auto &c : cases) EXPECT_EQ(mappings_for(c.size), c.mappings) << c.size << " bytes";
}

}  // namespace
}  // namespace ostrel::support
