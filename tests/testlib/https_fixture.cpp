/*
 * Serves HTTP or HTTPS on a loopback port from a background thread, behind one httplib::Server
 * pointer whose concrete type the constructor picks. start() binds the port before the thread
 * enters the accept loop; stop(), which the destructor also runs, ends that loop and joins. URLs
 * carry the test's host name, and the resolve entry maps it to 127.0.0.1.
 */
#include "testlib/https_fixture.hpp"

#include <chrono>
#include <stdexcept>

namespace ostrel::testlib {

TestServer::TestServer(std::string host)
    : server_(std::make_unique<httplib::Server>()), scheme_("http"), host_(std::move(host)) {}

TestServer::TestServer(const TestCertificates &certificates, std::string host)
    : server_(std::make_unique<httplib::SSLServer>(certificates.server_cert.c_str(),
                                                    certificates.server_key.c_str())),
      scheme_("https"),
      host_(std::move(host)) {
  if (!server_->is_valid()) throw std::runtime_error("test HTTPS server: certificate not accepted");
}

TestServer::~TestServer() { stop(); }

void TestServer::start() {
  // A joinable thread marks the server as started, so a second call changes nothing.
  if (thread_.joinable()) return;
  // Bound and listening on return, so clients may connect before the
  // accept loop runs.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the loop runs; wait so it cannot be missed.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestServer::stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

std::string TestServer::url(const std::string &path) const {
  return scheme_ + "://" + host_ + ":" + std::to_string(port_) + path;
}

std::string TestServer::resolve_entry() const { return host_ + ":" + std::to_string(port_) + ":127.0.0.1"; }

namespace {
std::vector<std::string> names(const std::string &host, std::vector<std::string> extra) {
  extra.insert(extra.begin(), host);
  return extra;
}
}  // namespace

// Members initialise in declaration order: the folder exists before the PEM files are written, and
// those before the server loads them. The host goes first, which makes it the certificate's common
// name.
HttpsFixture::HttpsFixture(std::string host, std::vector<std::string> extra_names)
    : certificates_(make_test_certificates(dir_.path(), names(host, std::move(extra_names)))),
      server_(certificates_, host) {}

}  // namespace ostrel::testlib
