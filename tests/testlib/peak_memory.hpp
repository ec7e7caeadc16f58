#pragma once
// The process's resident memory as the kernel counts it (VmRSS, and VmHWM,
// its peak), with the peak reset on demand: memory bounds are facts, not
// timings, so a test may assert them.

#include <cstddef>

namespace ostrel::testlib {

// Whether the counts mean what the code allocates: a sanitizer's allocator
// and shadow memory do not.
bool memory_is_measurable();

// Makes the peak the current resident size (Linux's clear_refs "5").
void reset_peak_memory();
std::size_t resident_bytes();
std::size_t peak_resident_bytes();

}  // namespace ostrel::testlib
