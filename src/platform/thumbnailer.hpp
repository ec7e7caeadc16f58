#pragma once
// Bounds of ostrel-thumbnailer, our stand-in for the system's thumbnail
// generator, shared by the program and the host that starts it. It reads
// files from outside, so a small file that declares a huge image (a
// decompression bomb) must end in "no thumbnail", not in a process that takes
// the machine's memory: an image that declares more pixels than the limit is
// refused before any pixel is decoded, and the program caps its own address
// space before it opens its source, so whatever else a decoder allocates ends
// in a failed allocation. Its time is bounded in the program too, so a
// thumbnailer whose host is gone (killed, say, during a PDF whose drawing
// never ends) does not run on: it caps its own processor time, and it ends
// with the thread that started it.

#include <cstdint>

namespace ostrel::platform::thumbnailer {

// 8192 x 8192: one such image decodes to 256 MiB of RGBA.
inline constexpr std::uint64_t kMaxSourcePixels = 8192ull * 8192ull;

// Room for one image at the pixel limit, its libraries and a scaled copy.
inline constexpr std::uint64_t kAddressSpaceBytes = 512ull * 1024 * 1024;

// AddressSanitizer and ThreadSanitizer reserve terabytes of address space
// for themselves, so a sanitizer build of the program cannot run under the
// cap and keeps only the pixel limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAddressSpaceCapped = false;
#else
inline constexpr bool kAddressSpaceCapped = true;
#endif

// The address-space cap in bytes (decimal) that the host gives the program;
// without it, or when it does not parse, the program uses kAddressSpaceBytes.
inline constexpr const char *kAddressSpaceVariable = "OSTREL_THUMBNAILER_ADDRESS_SPACE";

// The processor time the program allows itself, in seconds: the host's own
// bound on a generation, 10 s. At the soft limit the kernel sends SIGXCPU,
// one second later SIGKILL.
inline constexpr unsigned kCpuSeconds = 10;
// A smaller bound in seconds (decimal); larger values are ignored.
inline constexpr const char *kCpuSecondsVariable = "OSTREL_THUMBNAILER_CPU_SECONDS";

// The pid of the host that starts the program (decimal). The program asks
// for SIGKILL when the thread that started it ends (PR_SET_PDEATHSIG) and
// ends at once when its parent is no longer this pid, so a host that died
// before the request took effect is noticed too. The host starts it from a
// thread of its blocking pool, which lives as long as the pool, so the
// signal comes at the host's exit or death, or at the pool's shutdown.
inline constexpr const char *kParentVariable = "OSTREL_THUMBNAILER_PARENT";

}  // namespace ostrel::platform::thumbnailer
