#include "testlib/forward_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "testlib/testlib.hpp"

namespace ostrel::testlib {

namespace {

// Compared before each read, so a head can run over it by up to one 4096-byte buffer.
constexpr std::size_t kMaxHead = 64 * 1024;

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error; SIGPIPE would end the test process.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The port of "host:port" or of "http://host:port/...", or 0.
int port_of(std::string_view authority, int fallback) {
  auto colon = authority.rfind(':');
  // A ']' after the last colon means the colon belongs to an IPv6 address: "[::1]" takes the
  // fallback, "[::1]:443" gives 443.
  if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos) return fallback;
  int port = std::atoi(std::string(authority.substr(colon + 1)).c_str());
  return (port > 0 && port < 65536) ? port : 0;
}

}  // namespace

ForwardProxy::ForwardProxy() {
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("proxy: pipe2");
  const LoopbackSocket listening = bind_loopback(16);
  listener_ = listening.fd;
  port_ = listening.port;
  // Started last, since the thread uses the pipe and the listener at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ForwardProxy::~ForwardProxy() {
  (void)!::write(wake_[1], "x", 1);
  // The wake byte is never read, so the pipe stays readable for every thread that polls it. The
  // acceptor is joined first: after that nothing adds to connections_, and the loop below needs no
  // lock.
  acceptor_.join();
  for (std::thread &t : connections_) t.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string ForwardProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ForwardProxy::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ForwardProxy::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, client] { serve(client); });
  }
}

// Copies bytes both ways until either side closes or the proxy shuts down.
bool ForwardProxy::relay(int a, int b) {
  char buffer[16384];
  for (;;) {
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[2].revents) return false;
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      // True means that a side closed or failed; shutdown and a failed poll give false.
      if (n <= 0 || !write_all(i == 0 ? b : a, std::string_view(buffer, static_cast<std::size_t>(n)))) return true;
    }
  }
}

void ForwardProxy::serve(int client) {
  std::string head;
  char buffer[4096];
  std::size_t end = std::string::npos;
  while ((end = head.find("\r\n\r\n")) == std::string::npos && head.size() < kMaxHead) {
    pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0 || fds[1].revents) break;
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  if (end == std::string::npos) {
    ::close(client);
    return;
  }
  // Bytes received after the head, such as the start of a body, have to be sent on separately,
  // because relay sees only what is still in the sockets.
  std::string rest = head.substr(end + 4);
  // Keeps the CRLF of the last header line and drops the blank line, which is put back when the
  // head is forwarded.
  head.resize(end + 2);
  std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(line);
  }
  auto sp1 = line.find(' ');
  auto sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) {
    write_all(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    ::close(client);
    return;
  }
  std::string method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string version = line.substr(sp2 + 1);

  int upstream = -1;
  if (method == "CONNECT") {
    int port = port_of(target, 0);
    upstream = port ? connect_loopback(port) : -1;
    if (upstream < 0 || !write_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
      write_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      // With upstream at -1 the relay step below is skipped and only the client is closed.
      upstream = upstream < 0 ? -1 : (::close(upstream), -1);
    }
  } else if (target.rfind("http://", 0) == 0) {
    auto path_at = target.find('/', 7);
    std::string authority = target.substr(7, path_at == std::string::npos ? std::string::npos : path_at - 7);
    std::string path = path_at == std::string::npos ? "/" : target.substr(path_at);
    int port = port_of(authority, 80);
    upstream = port ? connect_loopback(port) : -1;
    if (upstream < 0) {
      write_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    } else {
      // Origin form upstream; the rest of the head is passed as it came.
      std::string forwarded = method + " " + path + " " + version + head.substr(line.size()) + "\r\n";
      write_all(upstream, forwarded);
    }
  } else {
    write_all(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  }
  if (upstream >= 0) {
    if (rest.empty() || write_all(upstream, rest)) relay(client, upstream);
    ::close(upstream);
  }
  ::close(client);
}

}  // namespace ostrel::testlib
