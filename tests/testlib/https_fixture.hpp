#pragma once
// Fake HTTP and HTTPS peers on 127.0.0.1 for tests, on cpp-httplib.
//
//   testlib::HttpsFixture pkg;                 // CA + certificate for "pkg.test"
//   pkg.server().Get("/pkg.zip", handler);     // routes first,
//   pkg.start();                               // then serve
//   config.ca_file = pkg.ca_file().string();
//   config.resolve = {pkg.resolve_entry()};    // "pkg.test:PORT:127.0.0.1"
//   request.url = pkg.url("/pkg.zip");         // "https://pkg.test:PORT/pkg.zip"

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testlib/test_ca.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::testlib {

// A server on a system-chosen loopback port, served from its own thread until
// the object goes. Register routes before start(): cpp-httplib does not guard
// its route tables against a running server.
class TestServer {
 public:
  // Plain HTTP, reached as http://<host>:PORT.
  explicit TestServer(std::string host = "127.0.0.1");
  // HTTPS with the given certificate, reached as https://<host>:PORT.
  TestServer(const TestCertificates &certificates, std::string host);
  ~TestServer();
  TestServer(const TestServer &) = delete;
  TestServer &operator=(const TestServer &) = delete;

  httplib::Server &server() { return *server_; }
  void start();
  void stop();

  int port() const { return port_; }
  const std::string &host() const { return host_; }
  std::string url(const std::string &path = "/") const;  // path starts with "/"
  std::string resolve_entry() const;                     // "<host>:PORT:127.0.0.1"

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  std::string host_;
  int port_ = 0;
  std::thread thread_;
};

// An HTTPS server for `host` whose certificate comes from a CA made for this test.
class HttpsFixture {
 public:
  explicit HttpsFixture(std::string host = "pkg.test", std::vector<std::string> extra_names = {});

  httplib::Server &server() { return server_.server(); }
  void start() { server_.start(); }
  void stop() { server_.stop(); }

  const std::filesystem::path &ca_file() const { return certificates_.ca_cert; }
  const TestCertificates &certificates() const { return certificates_; }
  int port() const { return server_.port(); }
  std::string url(const std::string &path = "/") const { return server_.url(path); }
  std::string resolve_entry() const { return server_.resolve_entry(); }

 private:
  TempDir dir_;
  TestCertificates certificates_;
  TestServer server_;
};

}  // namespace ostrel::testlib
