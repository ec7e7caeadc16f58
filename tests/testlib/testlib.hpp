#pragma once
// Small helpers shared by the test programs.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::testlib {

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The build tree (where the programs of the project are) and the source tree.
std::filesystem::path build_dir();
std::filesystem::path source_dir();

std::string read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const std::string &content);

// The names of a folder's entries, sorted.
std::vector<std::string> names_in(const std::filesystem::path &dir);

// A TCP socket on 127.0.0.1 at a port the system picks, listening with the
// backlog when one is given; throws when that fails.
struct LoopbackSocket {
  int fd;
  int port;
};
LoopbackSocket bind_loopback(std::optional<int> backlog);

// A loopback TCP port that refuses connections for as long as this lives: it
// is bound but never listens, so no other program (another checkout's tests)
// can take it meanwhile, as it could a port that was merely closed.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort &) = delete;
  RefusedPort &operator=(const RefusedPort &) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Waits until the child with this id runs its new program: posix_spawn may
// return while the child is still in exec, when /proc shows no command line
// for it yet. False when the time ran out or the child is gone.
bool wait_for_exec(pid_t pid, std::chrono::seconds timeout = std::chrono::seconds(30));

// The permission bits of `path` itself (a link is not followed). A path that
// cannot be read fails the test and gives a mode no file has.
mode_t mode_of(const std::filesystem::path &path);

}  // namespace ostrel::testlib
