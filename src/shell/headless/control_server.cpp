/*
 * Serves newline-ended text over a Unix stream socket: one thread accepts, and a thread per
 * connection cuts the received bytes into lines for the handler. Connections are shared pointers,
 * so a handler may keep one and answer after its reader has ended. stop() shuts the sockets down
 * to wake the blocked threads, then joins the acceptor before the readers.
 */
#include "shell/headless/control_server.hpp"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "support/log.hpp"

namespace ostrel::shell::headless {
namespace {
constexpr std::size_t kMaxLine = 64 * 1024 * 1024;
}

Connection::~Connection() { ::close(fd_); }

bool Connection::send_line(const std::string &line) {
  // Held for the whole line: one send may take just part of it, and another thread's line could
  // otherwise land in the middle.
  std::lock_guard lock(write_mutex_);
  std::string data = line + "\n";
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Ends both directions but keeps the descriptor: a recv blocked in the reader returns, and the
// number cannot be reused while someone still holds the connection.
void Connection::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

ControlServer::~ControlServer() { stop(); }

Status ControlServer::start(const std::filesystem::path &path, LineHandler handler) {
  sockaddr_un addr{};
  // Equal length is refused too, as the path needs a final zero byte; memcpy leaves it out and the
  // zeroed addr supplies it.
  if (path.native().size() >= sizeof(addr.sun_path)) return fail("socket path too long");
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail("socket path exists and is not a socket");
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0) {
    std::string error = std::strerror(errno);
    ::close(fd);
    return fail("cannot listen on " + path.string() + ": " + error);
  }
  path_ = path;
  handler_ = std::move(handler);
  listen_fd_ = fd;
  acceptor_ = std::thread([this] { accept_loop(); });
  return ok();
}

void ControlServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listening socket was shut down
    }
    auto connection = std::make_shared<Connection>(fd);
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    connections_.push_back(connection);
    readers_.emplace_back([this, connection] { read_loop(connection); });
  }
}

void ControlServer::read_loop(std::shared_ptr<Connection> connection) {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::recv(connection->fd(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Searching resumes here, so a line that arrives in many chunks is scanned once and not from
    // its start each time.
    const std::size_t scanned = buffer.size();  // holds no line end
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl, from = scanned; (nl = buffer.find('\n', from)) != std::string::npos;
         start = from = nl + 1) {
      if (start == 0 && nl + 1 == buffer.size()) {
        // The whole buffer is one line (a long one, typically): no copy of it.
        buffer.pop_back();
        std::string whole = std::move(buffer);
        // A moved-from string has an unspecified value, so it is emptied before reuse; start is
        // still 0 and the erase below removes nothing.
        buffer.clear();
        if (!whole.empty()) handler_(std::move(whole), connection);
        break;
      }
      std::string line = buffer.substr(start, nl - start);
      if (!line.empty()) handler_(std::move(line), connection);
    }
    buffer.erase(0, start);
    // A long line's room is not kept for the connection's life.
    if (buffer.capacity() > 4 * sizeof chunk && buffer.size() < sizeof chunk) buffer.shrink_to_fit();
    // Measures just the unfinished line, as complete ones have been cut off above.
    if (buffer.size() > kMaxLine) {
      log::warn("shell::headless", "control line too long; closing the connection");
      return;
    }
  }
}

void ControlServer::stop() {
  if (stopping_.exchange(true) || listen_fd_ < 0) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor has ended, no reader can be added to the list that is swapped out below.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> readers;
  {
    std::lock_guard lock(mutex_);
    for (auto &c : connections_) c->shutdown();
    readers.swap(readers_);
  }
  for (auto &t : readers) t.join();
  ::unlink(path_.c_str());
}

}  // namespace ostrel::shell::headless
