#include "network/desktop_login.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "support/sys_error.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace ostrel::desktop_login {
namespace {

namespace json = support::json;
using support::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 4096;
constexpr std::size_t kMaxHead = 16384;
constexpr std::uint64_t kMaxBody = 65536;
constexpr std::string_view kCallbackPath = "/desktop-login/callback";
constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

struct HttpAnswer {
  int code;
  std::string body;
};

std::string_view status_text(int code) {
  switch (code) {
    case 200:
      return "200 OK";
    case 403:
      return "403 Forbidden";
    case 404:
      return "404 Not Found";
    case 405:
      return "405 Method Not Allowed";
    default:
      return "400 Bad Request";
  }
}

std::string error_text() { return support::errno_text(errno); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Digits with at most one leading "+", within 64 bits.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Status send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status write_response(int fd, std::string_view status, std::string_view content_type,
                      std::string_view body) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
  out += "Access-Control-Allow-Origin: *\r\n";
  out += "Access-Control-Allow-Methods: POST, OPTIONS\r\n";
  out += "Access-Control-Allow-Headers: Content-Type\r\n";
  out += "Content-Type: " + std::string(content_type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  auto sent = send_all(fd, out);
  if (!sent) return fail("Failed to write login callback response: " + sent.error());
  return {};
}

constexpr std::string_view kPreflight =
    "HTTP/1.1 204 No Content\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type\r\n"
    "Content-Length: 0\r\n"
    "Connection: close\r\n\r\n";

// One answer; a failed 200/403/404/405 gets one 400 with the write error.
// Whether the answer was written.
bool answer(int fd, const HttpAnswer &a) {
  const std::string_view type = a.code == 200 ? "application/json; charset=utf-8" : kTextPlain;
  auto written = write_response(fd, status_text(a.code), type, a.body);
  if (written) return true;
  if (a.code != 400) (void)write_response(fd, status_text(400), kTextPlain, written.error());
  return false;
}

class Listener {
 public:
  Listener(LoginHooks hooks, std::string state, ListenerLimits limits, UniqueFd socket)
      : hooks_(std::move(hooks)),
        state_(std::move(state)),
        limits_(limits),
        socket_(std::move(socket)),
        deadline_(Clock::now() + limits.lifetime) {}

  void run() {
    while (true) {
      const auto now = Clock::now();
      if (now >= deadline_) {
        emit_error("Login timed out, please open the browser to log in again");
        return;
      }
      UniqueFd conn(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.get() < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now);
          std::this_thread::sleep_for(std::max(std::chrono::milliseconds(1), std::min(limits_.accept_poll, left)));
          continue;
        }
        // A signal, or a peer that gave up before we took it: nothing is wrong
        // with the listener.
        if (err == EINTR || err == ECONNABORTED) continue;
        emit_error("Login callback listener failed: " + support::errno_text(err));
        return;
      }
      const int flags = ::fcntl(conn.get(), F_GETFL);
      if (flags < 0 || ::fcntl(conn.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        emit_error("Failed to set login callback stream to blocking: " + error_text());
        return;
      }
      if (serve(conn.get())) return;
    }
  }

 private:
  void emit_error(const std::string &message) {
    json::Value payload = json::Value::object();
    payload["state"] = state_;
    payload["message"] = message;
    (void)hooks_.emit(kErrorEvent, payload);
  }

  // Bounds the next read by the read time-out and the listener's deadline.
  Status arm_read_timeout(int fd) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now());
    auto wait = std::clamp<std::chrono::microseconds>(left, std::chrono::microseconds(1000),
                                                      limits_.read_timeout);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(wait.count() / 1'000'000);
    tv.tv_usec = static_cast<suseconds_t>(wait.count() % 1'000'000);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return fail(error_text());
    return {};
  }

  // One read of up to kChunk bytes: the count (0 at end of file) or the error text.
  Result<std::size_t> read_some(int fd, std::string &buffer) {
    if (Clock::now() >= deadline_) return fail(support::errno_text(ETIMEDOUT));
    auto armed = arm_read_timeout(fd);
    if (!armed) return fail("timeout:" + armed.error());
    char chunk[kChunk];
    while (true) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(error_text());
      buffer.append(chunk, static_cast<std::size_t>(n));
      return static_cast<std::size_t>(n);
    }
  }

  // Reads and checks one request and answers it; true once the callback event
  // was emitted, which ends the listener whatever became of the answer.
  bool serve(int fd) {
    timeval send_tv{};
    send_tv.tv_sec = static_cast<time_t>(limits_.read_timeout.count() / 1000);
    send_tv.tv_usec = static_cast<suseconds_t>((limits_.read_timeout.count() % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_tv, sizeof send_tv);
    auto bad = [&](std::string message) {
      answer(fd, {400, std::move(message)});
      return false;
    };
    auto read_error = [&](std::string_view prefix, const std::string &error) {
      if (error.starts_with("timeout:"))
        return bad("Failed to set read timeout for login callback: " + error.substr(8));
      return bad(std::string(prefix) + error);
    };

    std::string buffer;
    std::size_t head_end = std::string::npos;
    while (true) {
      auto n = read_some(fd, buffer);
      if (!n) return read_error("Failed to read login callback request: ", n.error());
      if (*n == 0) return bad("Invalid login callback request format");
      head_end = buffer.find("\r\n\r\n");
      if (head_end != std::string::npos) break;
      if (buffer.size() > kMaxHead) return bad("Login callback request headers too large");
    }

    const std::string head = support::lossy_utf8(std::string_view(buffer).substr(0, head_end));
    std::vector<std::string_view> lines;
    for (std::size_t pos = 0; pos < head.size();) {
      std::size_t nl = head.find('\n', pos);
      std::string_view line = std::string_view(head).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      pos = nl == std::string::npos ? head.size() : nl + 1;
    }
    if (lines.empty()) return bad("Missing login callback request line");
    std::vector<std::string_view> words;
    for (std::size_t pos = 0; pos < lines[0].size();) {
      std::size_t start = lines[0].find_first_not_of(" \t\f\v", pos);
      if (start == std::string_view::npos) break;
      std::size_t end = lines[0].find_first_of(" \t\f\v", start);
      words.push_back(lines[0].substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      pos = end == std::string_view::npos ? lines[0].size() : end;
    }
    if (words.empty()) return bad("Missing login callback request method");
    if (words.size() < 2) return bad("Missing login callback request path");
    const std::string_view method = words[0];
    const std::string_view target = words[1];

    std::uint64_t length = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::size_t colon = lines[i].find(':');
      if (colon == std::string_view::npos) continue;
      if (!ascii_iequals(trim(lines[i].substr(0, colon)), "content-length")) continue;
      auto parsed = parse_length(trim(lines[i].substr(colon + 1)));
      if (!parsed) return bad("Invalid login callback Content-Length");
      length = *parsed;
    }
    if (length > kMaxBody) return bad("Login callback request body too large");

    const std::size_t body_start = head_end + 4;
    while (buffer.size() - body_start < length) {
      auto n = read_some(fd, buffer);
      if (!n) return read_error("Failed to read login callback request body: ", n.error());
      if (*n == 0) return bad("Incomplete login callback request body");
    }
    const std::string_view body = std::string_view(buffer).substr(body_start, static_cast<std::size_t>(length));
    if (!support::is_valid_utf8(body)) return bad("Login callback request body is not valid UTF-8");

    if (ascii_iequals(method, "OPTIONS")) {
      auto sent = send_all(fd, kPreflight);
      if (!sent) return bad("Failed to write login callback CORS preflight response: " + sent.error());
      return false;
    }
    if (!ascii_iequals(method, "POST")) {
      answer(fd, {405, "Method not allowed"});
      return false;
    }

    const std::size_t question = target.find('?');
    if (target.substr(0, question) != kCallbackPath) {
      answer(fd, {404, "Not found"});
      return false;
    }
    const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    if (query_state(query) != state_) {
      answer(fd, {403, "Invalid login state"});
      return false;
    }

    auto parsed = json::parse(body);
    if (!parsed) return bad("Invalid login callback JSON: " + parsed.error());
    const json::Value &payload = *parsed;
    const bool state_ok = payload.is_object() && payload.contains("state") && payload["state"].is_string() &&
                          payload["state"].get_ref<const std::string &>() == state_;
    if (!state_ok) {
      answer(fd, {403, "Invalid login payload state"});
      return false;
    }
    if (!payload.contains("session")) return bad("Missing session in login callback");

    if (hooks_.focus_main_window) hooks_.focus_main_window();
    json::Value event = json::Value::object();
    event["state"] = state_;
    event["session"] = payload["session"];
    auto emitted = hooks_.emit(kCallbackEvent, event);
    if (!emitted) return bad("Failed to emit login callback event: " + emitted.error());

    // The session is delivered: the login window has done its work even if
    // the browser never hears back, and the listener must not deliver again.
    answer(fd, {200, R"({"ok":true})"});
    if (hooks_.close_login_window) hooks_.close_login_window();
    return true;
  }

  // The first "state" pair of the query, as written.
  static std::string_view query_state(std::string_view query) {
    std::size_t pos = 0;
    while (pos <= query.size()) {
      std::size_t amp = query.find('&', pos);
      std::string_view pair = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
      std::size_t eq = pair.find('=');
      if (pair.substr(0, eq) == "state") return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      if (amp == std::string_view::npos) break;
      pos = amp + 1;
    }
    return {};
  }

  LoginHooks hooks_;
  std::string state_;
  ListenerLimits limits_;
  UniqueFd socket_;
  Clock::time_point deadline_;
};

}  // namespace

bool valid_state(std::string_view state) {
  if (state.size() < 16 || state.size() > 128) return false;
  return std::all_of(state.begin(), state.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

Result<DesktopLoginListener> start_listener(LoginHooks hooks, std::string state, ListenerLimits limits) {
  if (!valid_state(state)) return fail("Invalid login state");

  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (socket.get() < 0 || ::bind(socket.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      ::listen(socket.get(), SOMAXCONN) != 0)
    return fail("Failed to start login callback listener: " + error_text());

  const int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return fail("Failed to set login callback listener to non-blocking: " + error_text());

  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr *>(&bound), &len) != 0)
    return fail("Failed to read login callback port: " + error_text());
  const int port = ntohs(bound.sin_port);

  auto listener = std::make_shared<Listener>(std::move(hooks), std::move(state), limits, std::move(socket));
  std::thread([listener] { listener->run(); }).detach();
  return DesktopLoginListener{"http://127.0.0.1:" + std::to_string(port) + std::string(kCallbackPath)};
}

json::Value listener_json(const DesktopLoginListener &listener) {
  json::Value v = json::Value::object();
  v["callbackUrl"] = listener.callback_url;
  return v;
}

}  // namespace ostrel::desktop_login
