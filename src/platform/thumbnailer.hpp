#pragma once
// Bounds of ostrel-thumbnailer, our stand-in for the system's thumbnail
// generator, shared by the program and the host that starts it. It reads
// files from outside, so a small file that declares a huge image (a
// decompression bomb) must end in "no thumbnail", not in a process that takes
// the machine's memory: an image that declares more pixels than the limit is
// refused before any pixel is decoded, and the program caps its own address
// space before it opens its source, so whatever else a decoder allocates ends
// in a failed allocation.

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

}  // namespace ostrel::platform::thumbnailer
