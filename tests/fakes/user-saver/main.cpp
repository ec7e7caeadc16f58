// Test helper: saves one file of the user's choosing, as a migration-bundle
// save does, over and over, until it is killed.
//   fake-user-saver TARGET
// Each save writes a few MiB through a temporary beside the target, so a
// kill usually lands while the temporary is being written. Writes "ready\n"
// to standard output once the first save is in place.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "files/replace_file.hpp"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake-user-saver TARGET\n");
    return 2;
  }
  const std::filesystem::path target = argv[1];
  for (unsigned long seq = 0;; ++seq) {
    const std::string bytes(4 * 1024 * 1024 + (seq * 7919) % 65536, static_cast<char>('a' + seq % 26));
    if (auto failed = ostrel::files::replace_user_file(target, bytes)) {
      std::fprintf(stderr, "save failed at step %d: errno %d\n", static_cast<int>(failed->step), failed->error_number);
      return 1;
    }
    if (seq == 0 && ::write(1, "ready\n", 6) != 6) return 1;
  }
}
