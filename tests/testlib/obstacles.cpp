#include "testlib/obstacles.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

#include "testlib/testlib.hpp"

namespace ostrel::testlib {

std::string name_of(Obstacle obstacle) {
  switch (obstacle) {
    case Obstacle::fifo:
      return "FIFO";
    case Obstacle::socket:
      return "socket";
    case Obstacle::directory:
      return "directory";
    case Obstacle::link:
      return "link";
  }
  return "?";
}

namespace {

// A socket's path is short (sun_path), so it is bound in a short folder of
// its own and renamed into place.
void put_socket(const std::filesystem::path &path) {
  std::string dir = "/tmp/ostrel-sock-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string bound = dir + "/s";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, bound.c_str(), sizeof address.sun_path - 1);
  const bool made = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                    ::rename(bound.c_str(), path.c_str()) == 0;
  if (fd >= 0) ::close(fd);
  ::unlink(bound.c_str());
  ::rmdir(dir.c_str());
  if (!made) throw std::runtime_error("cannot put a socket at " + path.string());
}

}  // namespace

void put_obstacle(const std::filesystem::path &path, Obstacle obstacle) {
  std::filesystem::create_directories(path.parent_path());
  switch (obstacle) {
    case Obstacle::fifo:
      if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
      break;
    case Obstacle::socket:
      put_socket(path);
      break;
    case Obstacle::directory:
      std::filesystem::create_directory(path);
      break;
    case Obstacle::link: {
      std::filesystem::path target = path;
      target += ".elsewhere";
      write_file(target, "{}");
      std::filesystem::create_symlink(target, path);
      break;
    }
  }
}

bool returns_within(std::chrono::seconds deadline, const std::function<void()> &call,
                    const std::function<void()> &release) {
  std::packaged_task<void()> task(call);
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  const bool returned = done.wait_for(deadline) == std::future_status::ready;
  if (!returned) release();
  thread.join();
  done.get();
  return returned;
}

void release_fifo(const std::filesystem::path &path) {
  // Opening an end counts as the partner a blocked open waits for, even once
  // closed again: the reader then reads the end of the file, the writer gets
  // EPIPE (no signal).
  std::signal(SIGPIPE, SIG_IGN);
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

}  // namespace ostrel::testlib
