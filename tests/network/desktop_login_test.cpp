#include "network/desktop_login.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "support/url/url.hpp"

namespace ostrel::desktop_login {
namespace {

namespace json = support::json;
using namespace std::chrono_literals;

const std::string kState = "state-0123456789_ABC";

// Shared with the listener thread, which may still run its last hook after
// the test has seen the event.
struct Recorder : std::enable_shared_from_this<Recorder> {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, json::Value>> events;
  int focused = 0;
  int closed = 0;
  Status emit_result;

  LoginHooks hooks() {
    LoginHooks h;
    auto self = shared_from_this();
    h.emit = [this, self](std::string_view event, const json::Value &payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(event), payload);
      changed.notify_all();
      return emit_result;
    };
    h.focus_main_window = [this, self] {
      std::lock_guard lock(mutex);
      ++focused;
    };
    h.close_login_window = [this, self] {
      std::lock_guard lock(mutex);
      ++closed;
      changed.notify_all();
    };
    return h;
  }
  // The time-out only bounds a hang.
  bool wait_events(std::size_t n, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return events.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

int port_of(const DesktopLoginListener &l) {
  auto url = support::parse_url(l.callback_url);
  return url->port().value();
}

// `receive_buffer` (bytes, 0: the system's) is set before connecting, so the
// window the listener sees is that small from the start.
int connect_to(int port, int receive_buffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  // A listener that never answers fails the test instead of hanging it.
  timeval wait{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits, 20 s at most, until the peer has acknowledged every byte sent: they
// are in its receive queue, where its next read finds them.
bool wait_acknowledged(int fd) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  for (int unsent = 1; std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(1ms))
    if (::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent == 0) return true;
  return false;
}

// Reads to the end of the answer and closes.
std::string read_answer(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Sends the bytes (optionally half-closing), then reads the answer to its end.
std::string roundtrip(int port, const std::string &bytes, bool half_close = false) {
  int fd = connect_to(port);
  if (fd < 0) return "<no connection>";
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (half_close) ::shutdown(fd, SHUT_WR);
  return read_answer(fd);
}

std::string post(const std::string &target, const std::string &body, const std::string &extra = "") {
  // `extra` comes last, so a Content-Length in it is the one that counts.
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra + "\r\n" + body;
}

std::string good_body(const std::string &session = R"({"token":"t"})") {
  return R"({"state":")" + kState + R"(","session":)" + session + "}";
}

std::string callback(const std::string &query = "?state=" + kState) { return "/desktop-login/callback" + query; }

std::string text_answer(const std::string &status, const std::string &body) {
  return "HTTP/1.1 " + status +
         "\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: POST, OPTIONS\r\n"
         "Access-Control-Allow-Headers: Content-Type\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string body_of(const std::string &answer) {
  auto pos = answer.find("\r\n\r\n");
  return pos == std::string::npos ? "<no head>" : answer.substr(pos + 4);
}

TEST(LoginState, Rule) {
  const std::pair<std::string, bool> cases[] = {
      {std::string(15, 'a'), false}, {std::string(16, 'a'), true},   {std::string(128, 'Z'), true},
      {std::string(129, 'a'), false}, {"abcdefghijklmno.", false},    {"abcdefghijklmno ", false},
      {"abc-DEF_0123456789", true},   {"abcdefghijklmnoé", false},
  };
  for (const auto &[state, ok] : cases) {
    EXPECT_EQ(valid_state(state), ok) << state;
    if (!ok) {
      auto r = std::make_shared<Recorder>();
      Listeners listeners;
      auto started = listeners.start(r->hooks(), state);
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), "Invalid login state");
    }
  }
}

class LoginListener : public ::testing::Test {
 protected:
  void start(ListenerLimits limits = {}) {
    auto started = listeners.start(recorder->hooks(), kState, limits);
    ASSERT_TRUE(started) << started.error();
    listener = *started;
    port = port_of(listener);
  }
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  Listeners listeners;  // after the recorder: joined before it goes
  DesktopLoginListener listener;
  int port = 0;
};

TEST_F(LoginListener, RejectedRequestsKeepItRunningThenASessionEndsIt) {
  start();
  EXPECT_EQ(listener.callback_url, "http://127.0.0.1:" + std::to_string(port) + "/desktop-login/callback");
  EXPECT_EQ(json::write_compact(listener_json(listener)), R"({"callbackUrl":")" + listener.callback_url + "\"}");

  const std::string preflight = roundtrip(port, "OPTIONS /anything HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(preflight,
            "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: POST, "
            "OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(preflight.size(), 186u);

  struct Case {
    std::string request;
    std::string status;
    std::string body;
    bool half_close = false;
  };
  const std::string big(65537, 'x');
  const Case cases[] = {
      {"GET " + callback() + " HTTP/1.1\r\n\r\n", "405 Method Not Allowed", "Method not allowed"},
      {post(callback("/?state=" + kState), good_body()), "404 Not Found", "Not found"},
      {post("/Desktop-Login/callback?state=" + kState, good_body()), "404 Not Found", "Not found"},
      {post(callback(""), good_body()), "403 Forbidden", "Invalid login state"},
      {post(callback("?state=" + kState.substr(0, 5) + "%2D" + kState.substr(6)), good_body()), "403 Forbidden",
       "Invalid login state"},
      {post(callback("?x=1&state=" + kState + "&state=other"), R"({"state":"other","session":1})"), "403 Forbidden",
       "Invalid login payload state"},
      {post(callback(), "[1]"), "403 Forbidden", "Invalid login payload state"},
      {post(callback(), R"({"state":")" + kState + "\"}"), "400 Bad Request", "Missing session in login callback"},
      {post(callback(), "", "Content-Length: 65537\r\n"), "400 Bad Request", "Login callback request body too large"},
      {post(callback(), "", "content-LENGTH: abc\r\n"), "400 Bad Request", "Invalid login callback Content-Length"},
      {post(callback(), "", "Content-Length: -1\r\n"), "400 Bad Request", "Invalid login callback Content-Length"},
      {"POST " + callback() + " HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"a\"", "400 Bad Request",
       "Incomplete login callback request body", true},
      {"POST " + callback() + " HTTP/1.1\r\nX: " + std::string(17000, 'a'), "400 Bad Request",
       "Login callback request headers too large"},
      {"POST " + callback() + " HTTP/1.1\r\n", "400 Bad Request", "Invalid login callback request format", true},
      {"\r\n\r\n", "400 Bad Request", "Missing login callback request line"},
      {"   \r\n\r\n", "400 Bad Request", "Missing login callback request method"},
      {"POST\r\n\r\n", "400 Bad Request", "Missing login callback request path"},
      {post(callback(), "\xff\xfe"), "400 Bad Request", "Login callback request body is not valid UTF-8"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(roundtrip(port, c.request, c.half_close), text_answer(c.status, c.body)) << c.request.substr(0, 120);
  }
  // Bad JSON: the reader's description follows the fixed prefix.
  const std::string bad_json = roundtrip(port, post(callback(), "{nope"));
  EXPECT_TRUE(body_of(bad_json).starts_with("Invalid login callback JSON: ")) << bad_json;
  EXPECT_EQ(recorder->count(), 0u);

  // The last Content-Length counts; bytes past it are ignored.
  const std::string body = good_body();
  const std::string ok = roundtrip(
      port, "POST " + callback() + " HTTP/1.1\r\nContent-Length: 3\r\nCONTENT-LENGTH: " +
                std::to_string(body.size()) + "\r\n\r\n" + body + "trailing bytes");
  EXPECT_EQ(ok,
            "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 11\r\nConnection: close\r\n\r\n{\"ok\":true}");
  ASSERT_TRUE(recorder->wait_events(1));
  {
    std::lock_guard lock(recorder->mutex);
    EXPECT_EQ(recorder->events[0].first, "desktop-login-callback");
    EXPECT_EQ(json::write_compact(recorder->events[0].second),
              R"({"state":")" + kState + R"(","session":{"token":"t"}})");
    EXPECT_EQ(recorder->focused, 1);
  }
  // After a success the port takes no more connections.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (int fd; (fd = connect_to(port)) >= 0 && std::chrono::steady_clock::now() < deadline;) {
    ::close(fd);
    std::this_thread::sleep_for(20ms);
  }
  const int late = connect_to(port);
  EXPECT_LT(late, 0);
  if (late >= 0) ::close(late);
  std::lock_guard lock(recorder->mutex);
  EXPECT_EQ(recorder->closed, 1);
  EXPECT_EQ(recorder->events.size(), 1u);
}

TEST_F(LoginListener, NullSessionAndMaximumBodyAreAccepted) {
  start();
  std::string body = good_body("null");
  body.insert(body.size() - 1, std::string(",\"pad\":\"") + std::string(65536 - body.size() - 9, 'p') + "\"");
  ASSERT_EQ(body.size(), 65536u);
  EXPECT_EQ(body_of(roundtrip(port, post(callback(), body))), R"({"ok":true})");
  ASSERT_TRUE(recorder->wait_events(1));
  std::lock_guard lock(recorder->mutex);
  EXPECT_TRUE(recorder->events[0].second["session"].is_null());
}

TEST_F(LoginListener, FailedEmitIsAnsweredAndTheListenerGoesOn) {
  recorder->emit_result = fail("no event loop");
  start();
  EXPECT_EQ(body_of(roundtrip(port, post(callback(), good_body()))), "Failed to emit login callback event: no event loop");
  {
    std::lock_guard lock(recorder->mutex);
    recorder->emit_result = {};
  }
  EXPECT_EQ(body_of(roundtrip(port, post(callback(), good_body()))), R"({"ok":true})");
  ASSERT_TRUE(recorder->wait_events(2));
}

TEST_F(LoginListener, SilentClientTimesOutAndTheDeadlineEndsTheListener) {
  ListenerLimits limits;
  limits.request_timeout = 200ms;
  limits.lifetime = 1500ms;
  const auto started = std::chrono::steady_clock::now();
  start(limits);
  // A client that sends nothing gets the read error after the read time-out.
  const std::string silent = roundtrip(port, "");
  EXPECT_TRUE(body_of(silent).starts_with("Failed to read login callback request: ")) << silent;
  EXPECT_TRUE(silent.starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // Then the listener is still there.
  EXPECT_EQ(body_of(roundtrip(port, "GET / HTTP/1.1\r\n\r\n")), "Method not allowed");

  // The deadline ends the idle listener (a wait that missed it would hang);
  // not before its time.
  ASSERT_TRUE(recorder->wait_events(1));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
  std::lock_guard lock(recorder->mutex);
  EXPECT_EQ(recorder->events[0].first, "desktop-login-error");
  EXPECT_EQ(json::write_compact(recorder->events[0].second),
            R"({"state":")" + kState + R"(","message":"Login timed out, please open the browser to log in again"})");
}

TEST_F(LoginListener, ReadsAreBoundedByTheDeadline) {
  ListenerLimits limits;
  limits.lifetime = 500ms;
  // A read bounded only by the request time-out would hang the test.
  limits.request_timeout = std::chrono::hours(1);
  start(limits);
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(recorder->wait_events(1));
  ::close(fd);
  std::lock_guard lock(recorder->mutex);
  EXPECT_EQ(recorder->events[0].first, "desktop-login-error");
}

TEST_F(LoginListener, IdleAndDrippingClientsDoNotHoldUpTheCallback) {
  start();  // the real limits: ten seconds per request
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(connect_to(port));
  // One that sends a byte now and then, as if to keep a read from timing out.
  const int drip = connect_to(port);
  const std::string head = "POST " + callback() + " HTTP/1.1\r\nX: ";
  ::send(drip, head.data(), head.size(), MSG_NOSIGNAL);
  std::atomic<bool> done{false};
  std::thread dripper([&] {
    while (!done) {
      ::send(drip, "a", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(100ms);
    }
  });

  EXPECT_EQ(body_of(roundtrip(port, post(callback(), good_body()))), R"({"ok":true})");
  done = true;
  dripper.join();
  ::close(drip);
  for (int fd : idle) ::close(fd);
  ASSERT_TRUE(recorder->wait_events(1));
  std::lock_guard lock(recorder->mutex);
  EXPECT_EQ(recorder->events[0].first, "desktop-login-callback");
}

TEST_F(LoginListener, OneDeadlineCoversTheWholeRequest) {
  ListenerLimits limits;
  limits.request_timeout = 500ms;
  start(limits);
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  const std::string head = "POST " + callback() + " HTTP/1.1\r\nX: ";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  // Keeps sending, well past the deadline, until the answer comes.
  constexpr int kDrips = 200;
  int dripped = 0;
  for (pollfd p{fd, POLLIN, 0}; dripped < kDrips && ::poll(&p, 1, 50) == 0; ++dripped)
    ::send(fd, "a", 1, MSG_NOSIGNAL);
  EXPECT_LT(dripped, kDrips) << "no answer while the client kept sending";
  EXPECT_EQ(read_answer(fd),
            text_answer("400 Bad Request", "Failed to read login callback request: Connection timed out"));

  // In the body, the body's text.
  const int body_fd = connect_to(port);
  const std::string partial = post(callback(), good_body()).substr(0, 120);
  ::send(body_fd, partial.data(), partial.size(), MSG_NOSIGNAL);
  EXPECT_EQ(body_of(read_answer(body_fd)), "Failed to read login callback request body: Connection timed out");
  EXPECT_EQ(recorder->count(), 0u);
}

TEST_F(LoginListener, AtTheBoundTheOldestIdleConnectionMakesRoom) {
  ListenerLimits limits;
  limits.max_connections = 4;
  limits.request_timeout = 120s;  // only the bound can end the idle ones here
  start(limits);
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(connect_to(port));
  // The fifth pushed out the first, which is told its time is up.
  EXPECT_EQ(body_of(read_answer(idle[0])), "Failed to read login callback request: Connection timed out");
  // The browser's request still gets through (pushing out the second).
  EXPECT_EQ(body_of(roundtrip(port, post(callback(), good_body()))), R"({"ok":true})");
  EXPECT_EQ(body_of(read_answer(idle[1])), "Failed to read login callback request: Connection timed out");
  // After the success the others are closed unanswered.
  for (std::size_t i = 2; i < idle.size(); ++i) EXPECT_EQ(read_answer(idle[i]), "") << i;
  ASSERT_TRUE(recorder->wait_events(1));
}

// A local loop that keeps connections open and sends nothing on them: it
// opens new ones as the listener ends them, and counts those.
class IdleFlood {
 public:
  explicit IdleFlood(int port) : thread_([this, port] { run(port); }) {}
  ~IdleFlood() {
    stop_ = true;
    thread_.join();
  }
  // Waits, 20 s at most, until the listener has ended `n` of them.
  bool wait_ended(std::size_t n) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (ended_.load() < n && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    return ended_.load() >= n;
  }
  std::size_t ended() const { return ended_.load(); }

 private:
  static constexpr std::size_t kOpenAtOnce = 64;
  void run(int port) {
    std::vector<pollfd> open;
    while (!stop_) {
      while (open.size() < kOpenAtOnce) {
        const int fd = connect_to(port);
        if (fd < 0) break;
        open.push_back({fd, POLLIN, 0});
      }
      ::poll(open.data(), open.size(), 10);
      std::erase_if(open, [this](const pollfd &p) {
        if (p.revents == 0) return false;
        ::close(p.fd);
        ++ended_;
        return true;
      });
    }
    for (const auto &p : open) ::close(p.fd);
  }
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> ended_{0};
  std::thread thread_;
};

// A browser whose body follows its head, while a local loop floods the
// listener with idle connections: the flood is well under way (the listener
// has ended three times as many connections as it serves at once) before the
// body is sent, and the callback is served, every time.
TEST_F(LoginListener, AnIdleFloodDoesNotPushOutACallbackThatIsArriving) {
  const std::string request = post(callback(), good_body());
  const std::size_t head = request.find("\r\n\r\n") + 4;
  for (std::size_t round = 1; round <= 5; ++round) {
    start();
    const int browser = connect_to(port);
    ASSERT_GE(browser, 0);
    ASSERT_EQ(::send(browser, request.data(), head, MSG_NOSIGNAL), static_cast<ssize_t>(head));
    ASSERT_TRUE(wait_acknowledged(browser));
    IdleFlood flood(port);
    ASSERT_TRUE(flood.wait_ended(3 * ListenerLimits{}.max_connections)) << flood.ended() << " ended";
    ASSERT_EQ(::send(browser, request.data() + head, request.size() - head, MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size() - head));
    EXPECT_EQ(body_of(read_answer(browser)), R"({"ok":true})") << "round " << round;
    ASSERT_TRUE(recorder->wait_events(round));
  }
  std::lock_guard lock(recorder->mutex);
  for (const auto &[event, payload] : recorder->events) EXPECT_EQ(event, "desktop-login-callback");
}

// Requests that have begun keep their places through a flood: only idle
// connections make room, and a request that began before the flood is
// served when its last bytes come.
TEST_F(LoginListener, ARequestThatHasBegunIsNeverPushedOut) {
  ListenerLimits limits;
  limits.max_connections = 4;
  limits.request_timeout = 120s;  // only the bound could end them here
  start(limits);
  const std::string request = post(callback(), good_body());
  std::vector<int> begun;
  for (int i = 0; i < 4; ++i) {
    begun.push_back(connect_to(port));
    ASSERT_EQ(::send(begun.back(), request.data(), 10, MSG_NOSIGNAL), 10);
    ASSERT_TRUE(wait_acknowledged(begun.back()));
  }
  // One gives up, which makes one place for the flood.
  ::shutdown(begun[3], SHUT_WR);
  EXPECT_EQ(body_of(read_answer(begun[3])), "Invalid login callback request format");
  IdleFlood flood(port);
  ASSERT_TRUE(flood.wait_ended(3 * limits.max_connections)) << flood.ended() << " ended";
  for (int i = 0; i < 3; ++i) {
    pollfd p{begun[static_cast<std::size_t>(i)], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "request " << i << " was ended";
  }
  ASSERT_EQ(::send(begun[0], request.data() + 10, request.size() - 10, MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size() - 10));
  EXPECT_EQ(body_of(read_answer(begun[0])), R"({"ok":true})");
  ASSERT_TRUE(recorder->wait_events(1));
  for (int i = 1; i < 3; ++i) ::close(begun[static_cast<std::size_t>(i)]);
}

TEST_F(LoginListener, ALongAnswerReachesAReaderWithASmallWindow) {
  start();
  // The reader's description names the duplicate key, so the answer is as long as the key.
  const std::string key(30000, 'k');  // two of them within the body limit
  const std::string body = "{\"" + key + "\":1,\"" + key + "\":2}";
  const int slow = connect_to(port, 2048);
  ASSERT_GE(slow, 0);
  const std::string request = post(callback(), body);
  ASSERT_EQ(::send(slow, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));

  // Not read yet: others are still answered.
  EXPECT_EQ(body_of(roundtrip(port, "GET / HTTP/1.1\r\n\r\n")), "Method not allowed");
  const std::string answer = body_of(read_answer(slow));
  EXPECT_TRUE(answer.starts_with("Invalid login callback JSON: duplicate field `" + key + "`")) << answer.substr(0, 80);
  EXPECT_TRUE(answer.ends_with(" at line 1 column 60008")) << answer.substr(answer.size() > 40 ? answer.size() - 40 : 0);
}

TEST_F(LoginListener, StoppingEndsEveryListenerWithoutAnEvent) {
  start();
  const int first_port = port;
  start();
  ASSERT_NE(port, first_port);
  EXPECT_EQ(listeners.running(), 2u);
  const int open = connect_to(first_port);  // a request in progress does not hold the stop up
  ASSERT_GE(open, 0);
  ::send(open, "POST ", 5, MSG_NOSIGNAL);

  listeners.stop_all();
  EXPECT_EQ(listeners.running(), 0u);
  EXPECT_EQ(read_answer(open), "");
  EXPECT_LT(connect_to(first_port), 0);
  EXPECT_LT(connect_to(port), 0);
  EXPECT_EQ(recorder->count(), 0u);
  auto refused = listeners.start(recorder->hooks(), kState);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to start login callback listener: the application is shutting down");
}

TEST(LegalLinks, AllowRule) {
  build_variant::BrandLinks links;
  links.terms_of_service = "https://www.ostrel.example/terms/";
  links.privacy_policy = "https://www.ostrel.example:8443/privacy";
  struct Case {
    std::string window;
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"desktop-login", "https://www.ostrel.example/terms", true},
      {"main", "https://www.ostrel.example/terms/", true},
      {"main", "https://www.ostrel.example/terms/a?x=1#top", true},
      {"main", "https://WWW.Ostrel.Example:443/terms#f", true},
      {"main", "https://www.ostrel.example:8443/privacy/en", true},
      {"main", "https://www.ostrel.example/privacy", false},
      {"main", "https://www.ostrel.example/terms-old", false},
      {"main", "http://www.ostrel.example/terms", false},
      {"main", "https://other.example/terms", false},
      {"main", "https://www.ostrel.example:444/terms", false},
      {"main", "https://user@www.ostrel.example/terms", false},
      {"meeting-1", "https://www.ostrel.example/terms", false},
      {"main", "not a url", false},
  };
  for (const auto &c : cases) EXPECT_EQ(legal_url_allowed(c.window, c.url, links), c.allowed) << c.window << " " << c.url;

  build_variant::BrandLinks root_only;
  root_only.terms_of_service = "https://www.ostrel.example/";
  root_only.privacy_policy = "not a url";
  EXPECT_FALSE(legal_url_allowed("main", "https://www.ostrel.example/", root_only));
}

struct RecordingLauncher : shell::Launcher {
  std::vector<shell::LaunchRequest> launched;
  Status result;
  Status launch(const shell::LaunchRequest &request) override {
    launched.push_back(request);
    return result;
  }
};

TEST(LegalLinks, OpensTheSerialisedUrlOrRefuses) {
  build_variant::BrandLinks links{"https://www.ostrel.example/terms/", "https://www.ostrel.example/privacy/"};
  RecordingLauncher launcher;
  ASSERT_TRUE(open_legal_url("main", "HTTPS://www.ostrel.example/privacy#x", links, launcher));
  ASSERT_EQ(launcher.launched.size(), 1u);
  EXPECT_EQ(launcher.launched[0].kind, shell::LaunchKind::OpenUrl);
  EXPECT_EQ(launcher.launched[0].target, "https://www.ostrel.example/privacy#x");

  auto refused = open_legal_url("main", "https://evil.example/privacy", links, launcher);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Login legal link is not allowed");
  EXPECT_EQ(launcher.launched.size(), 1u);

  launcher.result = fail("no default browser");
  auto failed = open_legal_url("desktop-login", "https://www.ostrel.example/terms", links, launcher);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no default browser");
}

}  // namespace
}  // namespace ostrel::desktop_login
