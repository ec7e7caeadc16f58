#pragma once
// The harness's control socket: a Unix stream socket carrying JSON lines. Each
// connection has a reader thread; answers may be written from any thread.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/result.hpp"

namespace ostrel::shell::headless {

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // Writes one line (a newline is added); false when the peer has gone.
  bool send_line(const std::string &line);
  void shutdown();
  int fd() const { return fd_; }

 private:
  std::mutex write_mutex_;
  int fd_;
};

class ControlServer {
 public:
  using LineHandler = std::function<void(std::string line, std::shared_ptr<Connection>)>;

  ControlServer() = default;
  ~ControlServer();
  ControlServer(const ControlServer &) = delete;
  ControlServer &operator=(const ControlServer &) = delete;

  // Binds and listens (an existing socket file at the path is replaced) and
  // starts accepting. The handler must not block: it runs on the reader thread.
  Status start(const std::filesystem::path &path, LineHandler handler);
  void stop();

 private:
  void accept_loop();
  void read_loop(std::shared_ptr<Connection> connection);

  std::filesystem::path path_;
  LineHandler handler_;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> readers_;
};

}  // namespace ostrel::shell::headless
