#include "support/memory.hpp"

#include <malloc.h>

namespace ostrel::support {

namespace {
// glibc's own starting value; fixing it stops the rise after each large free.
constexpr int kMmapThreshold = 128 * 1024;
}  // namespace

void keep_large_blocks_mapped() { ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold); }

void return_free_memory() { ::malloc_trim(0); }

}  // namespace ostrel::support
