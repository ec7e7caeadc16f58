/*
 * Exercises the HTTP client against servers started inside the test process. Plain HTTP cases
 * share one fixture whose routes echo, stream, stall or redirect; HTTPS cases use a second fixture
 * with its own CA. Tests build a ClientConfig, create a Client from it and then either send a
 * request for a buffered response or stream it through callbacks that can stop the transfer.
 * Handlers run on server threads and talk to the test through atomic flags. The proxy and test
 * network cases also change settings outside the client, which have to be put back afterwards.
 */
#include "support/http/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testlib/forward_proxy.hpp"
#include "testlib/https_fixture.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::support::http {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

Client make_client(ClientConfig config = {}) {
  auto client = Client::create(std::move(config));
  // The failure is recorded with ADD_FAILURE because the ASSERT macros only work in functions that
  // return void.
  if (!client) ADD_FAILURE() << client.error().message;
  return std::move(client).value();
}

// Sets the URL alone; tests change the method, body, headers or limits on the returned request
// where they need to.
Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// Sets (or clears) an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    // The old value is copied into a string because the pointer from getenv may not survive the
    // setenv that follows.
    if (const char *old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive this object; the string literals used below
  // do.
  const char *name_;
  // Empty means the variable was not set before, and it is then unset again. That differs from a
  // variable that was set to an empty string.
  std::optional<std::string> old_;
};

// Plain HTTP peer with the routes the cases below share.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto &s = server_.server();
    // Replies with method, X-Test, Content-Type and body joined by "|". A missing header leaves
    // its field empty, so a bare POST of "raw" comes back as "POST|||raw".
    auto echo = [](const httplib::Request &req, httplib::Response &res) {
      std::string reply = req.method + "|" + req.get_header_value("X-Test") + "|" +
                          req.get_header_value("Content-Type") + "|" + req.body;
      // A status other than the usual 200 shows that the client passes on what the server sent.
      res.status = 201;
      res.set_header("X-Reply", "first");
      res.set_header("Set-Cookie", "a=1");
      res.set_header("Set-Cookie", "b=2");
      res.set_content(reply, "text/plain");
    };
    s.Get("/echo", echo);
    s.Post("/echo", echo);
    s.Put("/echo", echo);
    s.Delete("/echo", echo);
    s.Get("/chunks", [](const httplib::Request &, httplib::Response &res) {
      res.status = 200;
      res.set_header("X-Kind", "chunks");
      // The provider writes 1000 bytes each of a, b and c. No length is announced, so the client
      // learns the end from the chunked encoding.
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink &sink) {
        for (int i = 0; i < 3; ++i) sink.write(std::string(1000, static_cast<char>('a' + i)).data(), 1000);
        sink.done();
        return true;
      });
    });
    // Writes until the client goes away (or 64 MiB, so a broken stop cannot spin for ever).
    s.Get("/endless", [this](const httplib::Request &, httplib::Response &res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink &sink) {
        if (offset >= 64u << 20) {
          sink.done();
          return true;
        }
        std::string chunk(64 * 1024, 'x');
        // A failed write is how the handler learns that the client has gone. The flag lets the
        // test confirm that the connection was really dropped.
        if (!sink.write(chunk.data(), chunk.size())) {
          endless_saw_close_ = true;
          return false;
        }
        return true;
      });
    });
    // Both answer only when the test lets them (at the latest after a minute,
    // far beyond any wait that ends as it should).
    s.Get("/slow", [this](const httplib::Request &, httplib::Response &res) {
      hold();
      res.set_content("late", "text/plain");
    });
    // The head goes out at once; the body only when the test lets it.
    s.Get("/held", [this](const httplib::Request &, httplib::Response &res) {
      res.set_header("Content-Length", "4");
      res.set_content_provider(4, "text/plain", [this](size_t, size_t, httplib::DataSink &sink) {
        hold();
        // Set only after hold() returns, so while the flag is false the body has not been sent.
        body_sent_ = true;
        sink.write("body", 4);
        return true;
      });
    });
    s.Get("/sized", [](const httplib::Request &req, httplib::Response &res) {
      int n = std::stoi(req.get_param_value("n"));
      // The same body can be sent with a Content-Length or without one, which lets the limit test
      // reach both ways of refusing it.
      if (req.has_param("chunked")) {
        res.set_chunked_content_provider("text/plain", [n](size_t, httplib::DataSink &sink) {
          sink.write(std::string(static_cast<size_t>(n), 'z').data(), static_cast<size_t>(n));
          sink.done();
          return true;
        });
      } else {
        res.set_content(std::string(static_cast<size_t>(n), 'z'), "text/plain");
      }
    });
    // /hop/3 -> /hop/2 -> /hop/1 -> /hop/0 (200 "landed")
    s.Get(R"(/hop/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_header("X-Final", "yes");
        res.set_content("landed", "text/plain");
        return;
      }
      res.set_header("X-Hop", std::to_string(n));
      // Starting at /hop/n takes exactly n redirects to land. Each answer on the way carries
      // X-Hop, so a test can tell if its headers leak into the final response.
      res.set_redirect("/hop/" + std::to_string(n - 1), 302);
    });
    // The routes are all registered before the server starts, so no request can meet a half-filled
    // table.
    server_.start();
  }
  void TearDown() override {
    // Must come before the stop: a handler still waiting in hold() then ends at its next poll,
    // within about 10 ms, instead of using up its minute.
    release_ = true;
    server_.stop();
  }

  std::string url(const std::string &path) const { return server_.url(path); }

  // The handlers capture this fixture and use the flags declared below. Those flags are destroyed
  // before the server is, so TearDown stops it while they still exist.
  testlib::TestServer server_;
  void hold() {
    // 6000 rounds of 10 ms make the limit of one minute.
    for (int i = 0; i < 6000 && !release_; ++i) std::this_thread::sleep_for(10ms);
  }
  // Atomic because the test thread and the server's handler threads use these flags without a
  // lock.
  std::atomic<bool> release_{false};
  std::atomic<bool> body_sent_{false};
  std::atomic<bool> endless_saw_close_{false};
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReadsTheWholeResponse) {
  struct Case {
    std::string method;
    std::string body;
    Headers headers;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"GET", "", {{"X-Test", "one"}}, "GET|one||"},
      {"POST", R"({"a":1})", {{"X-Test", "two"}, {"Content-Type", "application/json"}}, R"(POST|two|application/json|{"a":1})"},
      // No made-up form content type when the caller names none.
      {"POST", "raw", {}, "POST|||raw"},
      {"POST", "", {}, "POST|||"},
      {"PUT", "put-body", {{"Content-Type", "text/plain"}}, "PUT||text/plain|put-body"},
      {"DELETE", "", {{"X-Test", ""}}, "DELETE|||"},
  };
  // One client serves all cases, so anything left over from an earlier request would show up. The
  // POST without a Content-Type, for example, follows one that set application/json.
  Client client = make_client();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.method + " " + c.body);
    Request request = get(url("/echo"));
    request.method = c.method;
    request.body = c.body;
    request.headers = c.headers;
    auto response = client.send(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, c.expected);
    // Names lower-cased, repeats kept in order.
    std::vector<std::string> cookies;
    for (const Header &h : response->headers)
      if (h.name == "set-cookie") cookies.push_back(h.value);
    EXPECT_THAT(cookies, ElementsAre("a=1", "b=2"));
    // The stored name is lower-cased and the lookup here is in capitals, so find_header has to
    // ignore case.
    EXPECT_EQ(find_header(response->headers, "X-REPLY").value_or(""), "first");
    EXPECT_EQ(find_header(response->headers, "content-length").value_or(""), std::to_string(c.expected.size()));
  }
}

TEST_F(HttpClientTest, RefusesHeadersThatCouldSplitTheRequest) {
  Client client = make_client();
  // The cases are a line break, a zero byte and a DEL in the value, then a space in the name and
  // an empty name. The explicit length of 10 keeps the zero byte and the "b" after it in the
  // string.
  const std::vector<Header> bad = {
      {"Authorization", "Bearer abc\r\nX-Injected: 1"},
      {"Authorization", std::string("Bearer a\0b", 10)},
      {"Authorization", "Bearer \x7f"},
      {"Bad Name", "v"},
      {"", "v"},
  };
  for (const Header &h : bad) {
    Request request = get(url("/echo"));
    request.headers = {h};
    auto response = client.send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::InvalidRequest);
    // A refused value may be a credential, so the message must not quote it.
    EXPECT_THAT(response.error().message, Not(HasSubstr("Bearer")));
  }
  // Tab and bytes from 0x80 pass as they are.
  Request request = get(url("/echo"));
  request.headers = {{"X-Test", "a\tb\xc3\xa9"}};
  auto response = client.send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "GET|a\tb\xc3\xa9||");
}

TEST_F(HttpClientTest, StreamShowsTheHeadBeforeTheFirstBodyByte) {
  Client client = make_client();
  std::vector<std::string> events;
  std::string body;
  StreamHandler handler;
  handler.on_head = [&](const ResponseHead &head) {
    events.push_back("head " + std::to_string(head.status) + " " +
                     std::string(find_header(head.headers, "x-kind").value_or("-")));
    return true;
  };
  handler.on_body = [&](std::string_view chunk) {
    // How the body is cut into chunks is up to the network, so a run of chunks is noted as one
    // event. Calling back() relies on on_head having added the first entry.
    if (events.back() != "body") events.push_back("body");
    body.append(chunk);
    return true;
  };
  auto head = client.stream(get(url("/chunks")), handler);
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_THAT(events, ElementsAre("head 200 chunks", "body"));
  EXPECT_EQ(body, std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c'));
  EXPECT_EQ(head->status, 200);
}

TEST_F(HttpClientTest, StreamHeadArrivesWhileTheBodyIsStillHeldBack) {
  Client client = make_client();
  std::optional<std::string> length;
  StreamHandler handler;
  handler.on_head = [&](const ResponseHead &head) {
    // Copied out of the head because it is checked only after stream() has returned.
    length = std::string(find_header(head.headers, "content-length").value_or(""));
    return false;  // e.g. a Content-Length above the limit
  };
  auto head = client.stream(get(url("/held")), handler);
  // Nothing releases the handler before TearDown. A client that waited for the body would sit out
  // the full minute, and the flag would then be true.
  EXPECT_FALSE(body_sent_) << "the stream waited for the body";
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, ErrorKind::StoppedByCaller);
  EXPECT_EQ(length, "4");
}

TEST_F(HttpClientTest, StreamHeadIsGivenAlsoWithoutABody) {
  Client client = make_client();
  int heads = 0;
  StreamHandler handler;
  handler.on_head = [&](const ResponseHead &head) {
    ++heads;
    EXPECT_EQ(head.status, 201);
    return true;
  };
  Request request = get(url("/echo"));
  // A HEAD request is answered by the GET route with headers only. on_head must still run, and
  // on_body is left unset because there is nothing to receive.
  request.method = "HEAD";
  auto head = client.stream(request, handler);
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(heads, 1);
}

TEST_F(HttpClientTest, CallerStopsAreReportedAsSuchNotAsNetworkErrors) {
  Client client = make_client();
  {  // refused at the head: no body byte reaches the handler
    bool body_seen = false;
    StreamHandler handler;
    // The route answers 200, so this returns false and stops the transfer at the head.
    handler.on_head = [](const ResponseHead &head) { return head.status == 404; };
    handler.on_body = [&](std::string_view) { return body_seen = true; };
    auto head = client.stream(get(url("/chunks")), handler);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().kind, ErrorKind::StoppedByCaller);
    EXPECT_FALSE(body_seen);
  }
  {  // stopped midway through an endless body
    std::size_t received = 0;
    StreamHandler handler;
    handler.on_body = [&](std::string_view chunk) {
      received += chunk.size();
      // Returns false once 200 KiB have come in. The total therefore ends at or above that, yet
      // far below the 64 MiB at which the route would finish by itself.
      return received < 200 * 1024;
    };
    auto head = client.stream(get(url("/endless")), handler);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().kind, ErrorKind::StoppedByCaller);
    EXPECT_EQ(head.error().message, "stopped by caller");
    EXPECT_GE(received, 200u * 1024);
    EXPECT_LT(received, 64u << 20);
    // The server notices the closed connection only when a later write fails, so it gets up to 200
    // times 10 ms, or 2 seconds.
    for (int i = 0; i < 200 && !endless_saw_close_; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(endless_saw_close_) << "the server kept writing after the stop";
  }
}

TEST_F(HttpClientTest, ConnectionRefusedIsToldApart) {
  Client client = make_client();
  testlib::RefusedPort closed;
  auto response = client.send(get("http://127.0.0.1:" + std::to_string(closed.port()) + "/x?token=hunter22&b=c"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::ConnectionRefused);
  EXPECT_THAT(response.error().message, Not(IsEmpty()));
  // A query string can carry secrets, so the error may not repeat it.
  EXPECT_THAT(response.error().message, Not(HasSubstr("hunter22")));
}

TEST_F(HttpClientTest, TotalTimeOutFromClientOrRequest) {
  struct Case {
    const char *name;
    // When both are given, the request's own value must win: in the second case 300 ms has to end
    // the call, not the client's 60 s.
    std::optional<std::chrono::milliseconds> client_timeout, request_timeout;
  };
  const Case cases[] = {
      {"client", 300ms, std::nullopt},
      {"request overrides client", 60s, 300ms},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClientConfig config;
    config.timeout = c.client_timeout;
    Client client = make_client(config);
    Request request = get(url("/slow"));
    request.timeout = c.request_timeout;
    auto started = std::chrono::steady_clock::now();
    auto response = client.send(request);
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::Timeout);
    // A little under 300 ms leaves room for timer rounding while still catching a call that fails
    // at once.
    EXPECT_GE(elapsed, 250ms);
    // Not the other time-out's minute, nor the server's.
    EXPECT_LT(elapsed, 30s);
  }
}

TEST_F(HttpClientTest, RedirectsReturnedAsIsOrFollowed) {
  {  // off: the 3xx is the answer, with its own headers
    ClientConfig config;
    config.redirects.follow = false;
    auto response = make_client(config).send(get(url("/hop/2")));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 302);
    // The Location value is handed over as the server sent it, not resolved to a full URL.
    EXPECT_EQ(find_header(response->headers, "location").value_or(""), "/hop/1");
    EXPECT_EQ(find_header(response->headers, "x-hop").value_or(""), "2");
  }
  {  // on: only the final response's headers
    ClientConfig config;
    // The limit is inclusive: from /hop/3 the client goes to 2, 1 and 0, which is exactly three
    // redirects. With a limit of 2, below, the same chain fails.
    config.redirects.max = 3;
    int heads = 0;
    StreamHandler handler;
    handler.on_head = [&](const ResponseHead &head) {
      ++heads;
      EXPECT_EQ(head.status, 200);
      return true;
    };
    std::string body;
    handler.on_body = [&](std::string_view chunk) {
      body.append(chunk);
      return true;
    };
    auto head = make_client(config).stream(get(url("/hop/3")), handler);
    ASSERT_TRUE(head) << head.error().message;
    // The three 302 answers must not reach the handler, which would otherwise see four heads.
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(body, "landed");
    EXPECT_EQ(find_header(head->headers, "x-final").value_or(""), "yes");
    EXPECT_FALSE(find_header(head->headers, "x-hop"));
    EXPECT_FALSE(find_header(head->headers, "location"));
  }
  {  // on, but the chain is longer than the limit
    ClientConfig config;
    config.redirects.max = 2;
    auto response = make_client(config).send(get(url("/hop/3")));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::Other);
    EXPECT_THAT(response.error().message, HasSubstr("redirect"));
  }
}

TEST_F(HttpClientTest, BufferedBodyLimit) {
  struct Case {
    const char *path;
    // A body of exactly this size still fits; one byte more is refused.
    std::uint64_t limit;
    bool fits;
  };
  const Case cases[] = {
      {"/sized?n=100", 100, true},
      {"/sized?n=101", 100, false},  // refused from Content-Length
      {"/sized?n=100&chunked=1", 100, true},
      {"/sized?n=101&chunked=1", 100, false},  // refused while reading
      {"/sized?n=0", 0, true},
  };
  Client client = make_client();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    Request request = get(url(c.path));
    request.max_body_bytes = c.limit;
    auto response = client.send(request);
    if (c.fits) {
      ASSERT_TRUE(response) << response.error().message;
      // Works because each fitting case asks for a body of exactly its limit. A new case that fits
      // with room to spare would need its expected size stated separately.
      EXPECT_EQ(response->body.size(), c.limit);
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, ErrorKind::BodyTooLarge);
      // The text names 100 because both refused cases use that limit.
      EXPECT_EQ(response.error().message, "response body exceeds the limit of 100 bytes");
    }
  }
}

TEST_F(HttpClientTest, OneClientServesManyThreadsAtOnce) {
  Client client = make_client();
  constexpr int kThreads = 8, kEach = 15;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied since the loop variable changes while the thread runs.
    // Everything else is taken by reference and lives until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Request request = get(url("/echo"));
        request.method = "POST";
        request.body = std::to_string(t) + "-" + std::to_string(i);
        auto response = client.send(request);
        // Each body is unique, such as "3-7" for thread 3 and round 7, so a response handed to the
        // wrong thread does not count as good.
        if (response && response->body == "POST|||" + request.body) ++good;
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(good, kThreads * kEach);
}

TEST(HttpClientConfig, RefusesSettingsItCannotHonour) {
  struct Case {
    const char *name;
    ClientConfig config;
  };
  auto with_proxy = [](std::string http, std::string https) {
    ClientConfig c;
    // The last three fields are the proxy for http, the proxy for https and the list of hosts to
    // bypass.
    c.proxy = {ProxyMode::Explicit, std::move(http), std::move(https), ""};
    return c;
  };
  ClientConfig zero_timeout;
  zero_timeout.timeout = 0ms;
  ClientConfig bad_resolve;
  // An override needs a port and an address after the name.
  bad_resolve.resolve = {"pkg.test"};
  std::vector<Case> cases = {
      {"socks proxy", with_proxy("socks5://127.0.0.1:1080", "")},
      {"proxy without scheme", with_proxy("", "proxy.example:8080")},
      {"proxy without host", with_proxy("http://", "")},
      {"zero time-out", zero_timeout},
      {"bad host override", bad_resolve},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Client::create(c.config);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind, ErrorKind::InvalidRequest);
  }
  // Credentials in the URL, an https proxy and a bracketed IPv6 host are all accepted. The client
  // is only created, so nothing has to listen at these addresses.
  EXPECT_TRUE(Client::create(with_proxy("http://u:p@127.0.0.1:3128/", "https://[::1]:8443")));
}

// HTTPS against a CA made for this test, reached by name through a host override.
class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pkg_.server().Get("/hello", [](const httplib::Request &, httplib::Response &res) {
      res.set_content("secure hello", "text/plain");
    });
    pkg_.start();
  }
  // Both settings are needed to reach the server by name: the override sends pkg.test to the local
  // port, and the CA file makes its certificate acceptable.
  ClientConfig trusting() const {
    ClientConfig config;
    config.ca_file = pkg_.ca_file().string();
    config.resolve = {pkg_.resolve_entry()};
    return config;
  }

  testlib::HttpsFixture pkg_{"pkg.test"};
};

TEST_F(HttpsClientTest, TrustsOnlyTheConfiguredCaForTheCertifiedName) {
  ClientConfig no_ca = trusting();
  no_ca.ca_file.clear();  // the system store does not know the test CA
  ClientConfig other_name = trusting();
  // This name leads to the same server, so the connection itself succeeds and only the check of
  // the name against the certificate can fail.
  other_name.resolve.push_back("other.test:" + std::to_string(pkg_.port()) + ":127.0.0.1");
  struct Case {
    const char *name;
    ClientConfig config;
    std::string url;
    // Empty means that the request is expected to succeed.
    std::optional<ErrorKind> error;
  };
  const std::vector<Case> cases = {
      {"test CA", trusting(), pkg_.url("/hello"), std::nullopt},
      {"system store", no_ca, pkg_.url("/hello"), ErrorKind::Tls},
      {"name not in certificate", other_name, "https://other.test:" + std::to_string(pkg_.port()) + "/hello",
       ErrorKind::Tls},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto response = make_client(c.config).send(get(c.url));
    if (!c.error) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, "secure hello");
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, *c.error) << response.error().message;
    }
  }
}

// The harness's settings reach clients that were given none: the CA, and a
// name on the default port sent to the test server's port.
TEST_F(HttpsClientTest, TestNetworkReachesEveryClientCreatedAfterIt) {
  const std::string port = std::to_string(pkg_.port());
  // These settings are shared by all clients in the process. The entry sends pkg.test on port 443
  // to the test server's real port, so the URL below needs no port.
  set_test_network({pkg_.ca_file().string(), {}, {"pkg.test:443:127.0.0.1:" + port}});
  auto plain = make_client({}).send(get("https://pkg.test/hello"));
  ClientConfig own_ca;
  own_ca.ca_file = "/nonexistent/ca.pem";  // a client's own CA file wins
  auto refused = make_client(own_ca).send(get("https://pkg.test/hello"));
  // Now only the name override is set. A TLS error shows that the server was reached and that the
  // CA from the first call is no longer in force.
  set_test_network({"", {pkg_.resolve_entry()}, {}});
  auto resolved_untrusted = make_client({}).send(get(pkg_.url("/hello")));
  // The reset comes before the first ASSERT, because a failing ASSERT leaves the function and
  // would pass these settings on to later tests.
  set_test_network({});
  auto after_reset = make_client({}).send(get("https://pkg.test/hello"));

  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->body, "secure hello");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Tls) << refused.error().message;
  ASSERT_FALSE(resolved_untrusted);
  EXPECT_EQ(resolved_untrusted.error().kind, ErrorKind::Tls) << resolved_untrusted.error().message;
  ASSERT_FALSE(after_reset);
  EXPECT_NE(after_reset.error().kind, ErrorKind::Tls);  // no override: the name does not resolve
}

TEST(HttpClientConfig, HostOverrideForms) {
  // The form is host:port:address, where several addresses are split by commas and IPv6 stands in
  // brackets. An empty host or address, port 0 and a port that is not a number are refused.
  const std::pair<std::string, bool> resolve[] = {
      {"pkg.test:443:127.0.0.1", true}, {"pkg.test:443:[::1]", true},
      {"pkg.test:443:127.0.0.1,127.0.0.2", true}, {"pkg.test:443", false},
      {":443:127.0.0.1", false}, {"pkg.test:0:127.0.0.1", false}, {"pkg.test:x:127.0.0.1", false},
      {"pkg.test:443:", false}};
  for (const auto &[entry, valid] : resolve) EXPECT_EQ(valid_resolve_entry(entry), valid) << entry;
  // This form ends in a target port as well, and both ports are required; 70000 is above the
  // highest port, 65535.
  const std::pair<std::string, bool> connect_to[] = {
      {"api.test:443:127.0.0.1:8443", true}, {"api.test:443:[::1]:8443", true},
      {"api.test:443:127.0.0.1", false},     {"api.test:443:127.0.0.1:70000", false},
      {"api.test::127.0.0.1:8443", false}};
  for (const auto &[entry, valid] : connect_to) EXPECT_EQ(valid_connect_to_entry(entry), valid) << entry;
  ClientConfig bad;
  // The checks are also made when a client is created, so a malformed entry is reported there and
  // not at the first request.
  bad.connect_to = {"api.test:443"};
  auto client = Client::create(bad);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind, ErrorKind::InvalidRequest);
}

TEST_F(HttpsClientTest, ExplicitProxyTunnelsHttpsAndForwardsHttpUnlessBypassed) {
  testlib::ForwardProxy proxy;
  testlib::TestServer plain;
  plain.server().Get("/plain", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("plain hello", "text/plain");
  });
  plain.start();
  // A proxied http request carries the whole URL in its request line. For https the proxy sees
  // only a CONNECT with host and port, since the rest travels inside the tunnel.
  const std::string plain_line = "GET " + plain.url("/plain") + " HTTP/1.1";
  const std::string connect_line = "CONNECT pkg.test:" + std::to_string(pkg_.port()) + " HTTP/1.1";

  struct Case {
    const char *name;
    std::string http_proxy, https_proxy, no_proxy;
    std::vector<std::string> seen;  // by the proxy, after both requests
  };
  const std::vector<Case> cases = {
      {"both proxied", proxy.url(), proxy.url(), "", {plain_line, connect_line}},
      {"loopback bypassed", proxy.url(), proxy.url(), "localhost,127.0.0.1", {connect_line}},
      {"everything bypassed", proxy.url(), proxy.url(), "*", {}},
      {"https direct", proxy.url(), "", "", {plain_line}},
  };
  // The proxy keeps one list across all cases, and this marks where the current case begins. The
  // first case leaves two entries, so the second looks from index 2 on.
  std::size_t before = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClientConfig config = trusting();
    config.proxy = {ProxyMode::Explicit, c.http_proxy, c.https_proxy, c.no_proxy};
    // A new client per case keeps connections opened under the previous proxy settings from being
    // reused.
    Client client = make_client(config);
    auto plain_response = client.send(get(plain.url("/plain")));
    ASSERT_TRUE(plain_response) << plain_response.error().message;
    EXPECT_EQ(plain_response->body, "plain hello");
    auto secure_response = client.send(get(pkg_.url("/hello")));
    ASSERT_TRUE(secure_response) << secure_response.error().message;
    EXPECT_EQ(secure_response->body, "secure hello");

    auto all = proxy.requests();
    std::vector<std::string> seen(all.begin() + static_cast<long>(before), all.end());
    before = all.size();
    EXPECT_EQ(seen, c.seen);
  }
}

TEST(HttpClientProxyMode, NoneIgnoresTheEnvironmentWhichIsOtherwiseHonoured) {
  testlib::TestServer server;
  server.server().Get("/x", [](const httplib::Request &, httplib::Response &res) { res.set_content("ok", "text/plain"); });
  server.start();
  testlib::RefusedPort closed;
  // Nothing accepts connections on this port, so a request that goes through this proxy fails with
  // ConnectionRefused. That makes use of the proxy visible.
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed.port());
  ScopedEnv http_proxy("http_proxy", dead.c_str());
  // Both spellings are cleared, as a bypass list in the developer's environment could send the
  // request past the proxy.
  ScopedEnv no_proxy("no_proxy", nullptr);
  ScopedEnv no_proxy_upper("NO_PROXY", nullptr);

  // The default configuration has to take its proxy from the environment.
  ClientConfig environment;
  auto through_env = make_client(environment).send(get(server.url("/x")));
  ASSERT_FALSE(through_env) << "the environment's proxy was not used, so this test proves nothing";
  EXPECT_EQ(through_env.error().kind, ErrorKind::ConnectionRefused);

  ClientConfig none;
  none.proxy.mode = ProxyMode::None;
  auto direct = make_client(none).send(get(server.url("/x")));
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->body, "ok");

  ClientConfig explicit_direct;  // an explicit mode without an http proxy goes direct too
  // Two wrong turns would end at the dead port: using the https proxy for an http URL, or falling
  // back to http_proxy, which is still set in the environment.
  explicit_direct.proxy = {ProxyMode::Explicit, "", dead, ""};
  auto also_direct = make_client(explicit_direct).send(get(server.url("/x")));
  ASSERT_TRUE(also_direct) << also_direct.error().message;
}

}  // namespace
}  // namespace ostrel::support::http
