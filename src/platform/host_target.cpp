/*
 * Picks the host's row of constants at compile time; a build for another target stops with an
 * error.
 */
#include "platform/host_target.hpp"

namespace ostrel::platform {

const HostTarget &host_target() {
#if defined(__APPLE__) && defined(__aarch64__)
  return kMacosArm64;
#elif defined(__linux__) && defined(__x86_64__)
  return kLinuxX64;
#else
#error "unsupported host target"
#endif
}

}  // namespace ostrel::platform
