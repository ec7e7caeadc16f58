#include "shell/gtk/restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ostrel::shell::gtk {

std::string executable_path_at_start() {
  // Read once, before anything can replace the install: after an update has
  // swapped the install tree in, the path names the new program while
  // /proc/self/exe still names the old, removed one.
  static const std::string path = [] {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return std::string("/proc/self/exe");
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }();
  return path;
}

int start_again(char **argv) {
  std::fflush(nullptr);
  const std::string program = executable_path_at_start();
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "cannot restart: %s\n", std::strerror(errno));
  return 1;
}

}  // namespace ostrel::shell::gtk
