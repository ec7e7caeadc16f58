/*
 * Flushes pending stdout before the message, then exits without running destructors or atexit
 * handlers.
 */
#include "support/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace ostrel::support {

void stop_program(std::string_view message) {
  std::fflush(stdout);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace ostrel::support
