#include "support/memory.hpp"

#include <malloc.h>

namespace ostrel::support {

namespace {
// Fixing it stops glibc's rise after each large free. Not glibc's starting
// 128 KiB: the web engine makes blocks of about 143 KiB by the hundred while
// a window starts, and a mapping of each costs its page faults again every
// time. Not much more either: what the heap holds stays until it is trimmed.
constexpr int kMmapThreshold = 256 * 1024;
// What glibc's own rise would pair with that threshold: the heap's top is
// only handed back once that much of it is free.
constexpr int kTrimThreshold = 2 * kMmapThreshold;
}  // namespace

void keep_large_blocks_mapped() {
  ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

void return_free_memory() { ::malloc_trim(0); }

}  // namespace ostrel::support
