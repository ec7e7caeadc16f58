#pragma once
// A tiny HTTP proxy for tests: CONNECT tunnels and absolute-form forwarding.
// Whatever host a request names, it connects to 127.0.0.1 on the named port,
// so it never reaches beyond loopback. It records each request line it saw.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testlib {

class ForwardProxy {
 public:
  ForwardProxy();  // listening on 127.0.0.1, system-chosen port
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy &) = delete;
  ForwardProxy &operator=(const ForwardProxy &) = delete;

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:PORT"

  // "CONNECT pkg.test:4433 HTTP/1.1", "GET http://127.0.0.1:8080/x HTTP/1.1", ...
  std::vector<std::string> requests() const;

 private:
  void accept_loop();
  void serve(int client);
  bool relay(int a, int b);

  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written to on shutdown; every poll watches it
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
};

}  // namespace ostrel::testlib
