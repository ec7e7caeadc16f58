// Test helper: another process of the platform holding the runtime store lock.
//   fake-lock-holder LOCKFILE
// Takes flock(LOCK_EX) on LOCKFILE, writes "locked\n" to standard output, and
// holds the lock until standard input reaches its end (or it is killed).

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake-lock-holder LOCKFILE\n");
    return 2;
  }
  int fd = ::open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::perror("open");
    return 1;
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      std::perror("flock");
      return 1;
    }
  }
  if (::write(1, "locked\n", 7) != 7) return 1;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  return 0;
}
