#pragma once
// What the allocator keeps after large requests. glibc raises its mmap
// threshold each time a large block is freed, so later large buffers come
// from the arenas of the worker threads and stay there; and freed memory in
// those arenas is only handed back to the system when asked.

namespace ostrel::support {

// Large blocks always get their own mapping, returned to the system when
// freed. Process-wide; calling it again changes nothing.
void keep_large_blocks_mapped();

// Hands the free pages of every arena back to the system.
void return_free_memory();

}  // namespace ostrel::support
