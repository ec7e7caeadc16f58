/*
 * Checks which package URLs are accepted, how redirects are resolved and how a download is held to
 * its declared size and digest. The policy tests call the URL functions directly. The download
 * tests run a local HTTPS server that offers a good package and several faulty answers, and read
 * the result back through the descriptor they are given. Size, digest and redirect failures are
 * compared by their exact messages.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <string>

#include "support/crypto.hpp"
#include "support/hex.hpp"
#include "support/url/url.hpp"
#include "testlib/https_fixture.hpp"
#include "workbench/packages/download.hpp"
#include "workbench/packages/package_url.hpp"
#include "workbench/packages/request_checks.hpp"

namespace wb = ostrel::workbench_sidecar_installer;
using ostrel::support::parse_url;

namespace {

TEST(PkgUrlPolicy, Table) {
  struct Case {
    const char *url;
    const char *error;  // "" accepted
  } cases[] = {
      {"https://pkg.example.com/a.zip", ""},
      {"http://localhost/a.zip", "Workbench package URL must use https"},
      {"ftp://pkg.example.com/", "Workbench package URL must use https"},
      {"https://user@pkg.example.com/", "Workbench package URL must not contain credentials"},
      {"https://:pw@pkg.example.com/", "Workbench package URL must not contain credentials"},
      {"https://localhost./a", "Workbench package URL must not target localhost"},
      {"https://LOCALHOST/a", "Workbench package URL must not target localhost"},
      {"https://api.localhost/a", "Workbench package URL must not target localhost"},
      {"https://localhost.example.com/a", ""},
      {"https://100.63.255.255/", ""},
      {"https://100.128.0.1/", ""},
      {"https://100.64.0.1/", "Workbench package URL must not target local or private network addresses"},
      {"https://172.15.0.1/", ""},
      {"https://172.32.0.1/", ""},
      {"https://172.31.255.255/", "Workbench package URL must not target local or private network addresses"},
      {"https://0.0.0.1/", ""},
      {"https://0.0.0.0/", "Workbench package URL must not target local or private network addresses"},
      {"https://255.255.255.255/", "Workbench package URL must not target local or private network addresses"},
      {"https://10.1.2.3/", "Workbench package URL must not target local or private network addresses"},
      {"https://0x7f.1/", "Workbench package URL must not target local or private network addresses"},
      {"https://169.254.1.1/", "Workbench package URL must not target local or private network addresses"},
      {"https://192.168.0.1/", "Workbench package URL must not target local or private network addresses"},
      {"https://[::1]/", "Workbench package URL must not target local or private network addresses"},
      {"https://[::]/", "Workbench package URL must not target local or private network addresses"},
      {"https://[fe80::1]/", "Workbench package URL must not target local or private network addresses"},
      {"https://[fd00::1]/", "Workbench package URL must not target local or private network addresses"},
      {"https://[ff02::1]/", "Workbench package URL must not target local or private network addresses"},
      {"https://[::ffff:192.168.1.1]/", "Workbench package URL must not target local or private network addresses"},
      {"https://[2001:db8::1]/", ""},
      {"https://[::ffff:8.8.8.8]/", ""},
      {"https://[::192.168.1.1]/", ""},
  };
  // An accepted URL yields an empty error text, so one comparison serves both kinds of case.
  for (const auto &c : cases) EXPECT_EQ(wb::validate_package_url(c.url).error(), c.error) << c.url;
  EXPECT_TRUE(wb::validate_package_url("not a url").error().starts_with("Workbench package URL is invalid: "));
}

TEST(PkgUrlPolicy, Redirects) {
  auto current = parse_url("https://pkg.example.com/a/b/pkg.zip").value();
  // The base is the folder /a/b/, so "../other.zip" climbs to /a/, while a leading slash starts
  // again from the root.
  EXPECT_EQ(wb::resolve_package_redirect_url(current, "../other.zip")->href(), "https://pkg.example.com/a/other.zip");
  EXPECT_EQ(wb::resolve_package_redirect_url(current, "/x.zip")->href(), "https://pkg.example.com/x.zip");
  // An absolute Location goes through the same policy as the first URL, so a redirect cannot lead
  // to http or to a private address.
  EXPECT_EQ(wb::resolve_package_redirect_url(current, "http://pkg.example.com/").error(),
            "Workbench package URL must use https");
  EXPECT_EQ(wb::resolve_package_redirect_url(current, "https://10.0.0.1/").error(),
            "Workbench package URL must not target local or private network addresses");
  EXPECT_EQ(wb::resolve_package_redirect_url(current, std::nullopt).error(),
            "Workbench package redirect is missing a Location header");
  EXPECT_EQ(wb::resolve_package_redirect_url(current, "/caf\xc3\xa9").error(),
            "Workbench package redirect Location is not valid UTF-8");
  EXPECT_TRUE(wb::resolve_package_redirect_url(current, "https://[::1").error().starts_with(
      "Workbench package redirect URL is invalid: "));
}

// A package peer on "pkg.test": the URL policy refuses loopback addresses, so
// the tests reach it by name through the client's resolve override.
class PkgDownload : public ::testing::Test {
 protected:
  // The routes are registered before the server starts, and the settings are filled in after it,
  // when its certificate file and address are known.
  void SetUp() override {
    body_ = std::string(100000, 'p');
    auto &s = fixture_.server();
    s.Get("/pkg.zip", [this](const httplib::Request &, httplib::Response &res) {
      res.set_content(body_, "application/zip");
    });
    // A chunked answer carries no Content-Length, which is the point of this route.
    s.Get("/chunked.zip", [this](const httplib::Request &, httplib::Response &res) {
      res.set_chunked_content_provider("application/zip", [this](size_t, httplib::DataSink &sink) {
        sink.write(body_.data(), body_.size());
        sink.done();
        return true;
      });
    });
    // The route /hop/n takes n + 1 redirects to reach the package: /hop/1 leads to /hop/0, and
    // that to /pkg.zip.
    s.Get(R"(/hop/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
      int n = std::stoi(req.matches[1]);
      res.status = 302;
      res.set_header("Location", n == 0 ? "/pkg.zip" : "/hop/" + std::to_string(n - 1));
    });
    s.Get("/to-http", [](const httplib::Request &, httplib::Response &res) {
      res.status = 301;
      res.set_header("Location", "http://pkg.test/pkg.zip");
    });
    s.Get("/no-location", [](const httplib::Request &, httplib::Response &res) { res.status = 307; });
    fixture_.start();
    // The client has to accept the fixture's own certificate authority and to map the test name to
    // the local server; without both, no request here would succeed.
    settings_.ca_file = fixture_.ca_file().string();
    settings_.resolve = {fixture_.resolve_entry()};
  }

  // The downloaded bytes, read back from the spool file.
  ostrel::Result<std::string> get(const std::string &path, std::uint64_t size) {
    // A failed download returns its error from here, so the checks below run for a finished
    // package only.
    auto package = OSTREL_TRY(wb::download_package(parse_url(fixture_.url(path)).value(), size, spool_.path(),
                                                   settings_));
    EXPECT_EQ(package.size, size);
    EXPECT_EQ(package.sha256, ostrel::support::encode_hex(ostrel::support::sha256(body_)));
    std::string bytes(package.size, '\0');
    // pread takes an explicit offset, so the bytes are read from the start wherever the download
    // left the file position.
    EXPECT_EQ(::pread(package.file.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return bytes;
  }
  bool spool_empty() const { return std::filesystem::is_empty(spool_.path()); }

  ostrel::testlib::TempDir spool_;
  ostrel::testlib::HttpsFixture fixture_;
  wb::DownloadSettings settings_;
  std::string body_;
};

TEST_F(PkgDownload, ExactPackageAndItsDigest) {
  auto bytes = get("/pkg.zip", body_.size());
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, body_);
  // The spool file has no name: nothing is left behind, whatever the outcome.
  EXPECT_TRUE(spool_empty());
  // A failure is provoked on purpose, to show that the spool folder stays empty then too.
  EXPECT_FALSE(get("/pkg.zip", body_.size() + 1).ok());
  EXPECT_TRUE(spool_empty());

  // Digests are compared ignoring ASCII case.
  auto digest = ostrel::support::encode_hex(ostrel::support::sha256(body_));
  EXPECT_TRUE(wb::validate_package_digest(digest, digest).ok());
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto &c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(wb::validate_package_digest(ostrel::support::encode_hex(ostrel::support::sha256(body_)), digest).ok());
  EXPECT_EQ(wb::validate_package_digest(std::string(64, '0'), digest).error(), "Workbench package SHA-256 mismatch");
}

// A peer that sends fewer bytes than it declared, and one that sends more.
TEST_F(PkgDownload, BodiesThatDisagreeWithTheirLength) {
  // A second server with its own certificate and address, so both settings are pointed at it
  // before the download.
  ostrel::testlib::HttpsFixture liar;
  liar.server().Get("/short.zip", [this](const httplib::Request &, httplib::Response &res) {
    // The length declared is 100000 bytes. The first call, at offset 0, sends 50000, and the next
    // call finds a larger offset and breaks off.
    res.set_content_provider(body_.size(), "application/zip", [this](size_t offset, size_t, httplib::DataSink &sink) {
      if (offset > 0) return false;  // the connection ends early
      sink.write(body_.data(), body_.size() / 2);
      return true;
    });
  });
  liar.start();
  settings_.ca_file = liar.ca_file().string();
  settings_.resolve = {liar.resolve_entry()};
  auto package = wb::download_package(parse_url(liar.url("/short.zip")).value(), body_.size(), spool_.path(),
                                      settings_);
  // The size is compared with what arrived, so the message reads "expected 100000, got 50000" and
  // does not report a transport failure.
  EXPECT_EQ(package.error(), "Workbench package size mismatch: expected " + std::to_string(body_.size()) +
                                 ", got " + std::to_string(body_.size() / 2));
  EXPECT_TRUE(spool_empty());
}

TEST_F(PkgDownload, SizeRules) {
  const auto n = body_.size();
  // A declared length that is one too small or one too large is refused alike; the limit is
  // equality, not a maximum.
  EXPECT_EQ(get("/pkg.zip", n + 1).error(),
            "Workbench package Content-Length mismatch: expected " + std::to_string(n + 1) + ", got " +
                std::to_string(n));
  EXPECT_EQ(get("/pkg.zip", n - 1).error(),
            "Workbench package Content-Length mismatch: expected " + std::to_string(n - 1) + ", got " +
                std::to_string(n));
  EXPECT_EQ(get("/chunked.zip", n).error(), "Workbench package response must include Content-Length");
  // The maximum is 512 * 1024 * 1024 bytes, and this is one byte more. It is reported as too large
  // and not as a length mismatch, so the maximum is checked before the answer's length.
  EXPECT_EQ(get("/pkg.zip", 536870913).error(), "Workbench package exceeds maximum size of 536870912 bytes");
  EXPECT_EQ(get("/missing.zip", n).error(), "failed to download Workbench package: status 404 Not Found");

  EXPECT_TRUE(wb::validate_package_size(5, 5).ok());
  // The actual size comes first and the expected one second: (4, 5) reads "expected 5, got 4".
  EXPECT_EQ(wb::validate_package_size(4, 5).error(), "Workbench package size mismatch: expected 5, got 4");
}

TEST_F(PkgDownload, RedirectsAreCheckedAndBounded) {
  // Five redirects and a 200 succeed; a sixth redirect fails.
  EXPECT_EQ(get("/hop/4", body_.size()).value(), body_);
  // /hop/5 needs six redirects, one more than allowed, although the package itself would be valid.
  EXPECT_EQ(get("/hop/5", body_.size()).error(), "Workbench package download redirected too many times");
  EXPECT_EQ(get("/to-http", body_.size()).error(), "Workbench package URL must use https");
  EXPECT_EQ(get("/no-location", body_.size()).error(), "Workbench package redirect is missing a Location header");
}

TEST_F(PkgDownload, UntrustedPeerIsATransportFailure) {
  // Without the fixture's authority the certificate cannot be verified, so the connection fails
  // before any package rule applies.
  settings_.ca_file.clear();
  EXPECT_TRUE(get("/pkg.zip", body_.size()).error().starts_with("failed to download Workbench package: "));
}

}  // namespace
