#include "network/desktop_login.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <thread>

#include "network/login_request.hpp"
#include "support/sys_error.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::desktop_login {
namespace {

namespace json = support::json;
using support::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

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

std::string response(int code, std::string_view body) {
  const std::string_view type = code == 200 ? "application/json; charset=utf-8" : kTextPlain;
  std::string out = "HTTP/1.1 " + std::string(status_text(code)) + "\r\n";
  out += "Access-Control-Allow-Origin: *\r\n";
  out += "Access-Control-Allow-Methods: POST, OPTIONS\r\n";
  out += "Access-Control-Allow-Headers: Content-Type\r\n";
  out += "Content-Type: " + std::string(type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

constexpr std::string_view kPreflight =
    "HTTP/1.1 204 No Content\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type\r\n"
    "Content-Length: 0\r\n"
    "Connection: close\r\n\r\n";

class Listener {
 public:
  Listener(LoginHooks hooks, std::string state, ListenerLimits limits, UniqueFd socket)
      : hooks_(std::move(hooks)),
        state_(std::move(state)),
        limits_(limits),
        socket_(std::move(socket)),
        deadline_(Clock::now() + limits.lifetime) {}

  void run() {
    serve_until_done();
    connections_.clear();
    socket_.reset();
    finished_.store(true);
  }
  void stop() { stop_.store(true); }
  bool finished() const { return finished_.load(); }

 private:
  struct Connection {
    UniqueFd fd;
    Clock::time_point deadline;
    RequestReader reader;
    std::size_t received = 0;  // bytes of the request so far
    std::string out;           // the answer being written
    std::size_t sent = 0;
    int code = 0;  // of the answer being written; 204 for the preflight
    bool writing = false;
    bool closed = false;
  };
  enum class Flush { done, pending, failed };

  void serve_until_done() {
    while (!stop_.load()) {
      const auto now = Clock::now();
      if (!delivered_ && now >= deadline_) {
        // Every open request ends with its listener, and is told so.
        for (auto &c : connections_)
          if (!c->writing) answer_once(*c, timed_out(*c));
        emit_error("Login timed out, please open the browser to log in again");
        return;
      }
      for (auto &c : connections_) {
        // One dropped at a delivery stays unanswered.
        if (c->closed || now < c->deadline) continue;
        if (c->writing)
          finish_write(*c, false);
        else
          answer_once(*c, timed_out(*c));
      }
      std::erase_if(connections_, [](const auto &c) { return c->closed; });
      if (delivered_ && connections_.empty()) return;

      std::vector<pollfd> fds;
      // Without room, the next connection waits in the backlog.
      const bool accepting = !delivered_ && has_room();
      if (accepting) fds.push_back({socket_.get(), POLLIN, 0});
      for (auto &c : connections_) fds.push_back({c->fd.get(), static_cast<short>(c->writing ? POLLOUT : POLLIN), 0});
      if (::poll(fds.data(), fds.size(), wait_ms(now)) < 0) {
        if (errno == EINTR) continue;
        emit_error("Login callback listener failed: " + error_text());
        return;
      }
      // Connections first: their bytes decide which may make room below.
      const std::size_t first = accepting ? 1 : 0;
      const std::size_t polled = connections_.size();
      for (std::size_t i = 0; i < polled; ++i) {
        if (fds[first + i].revents == 0 || connections_[i]->closed) continue;
        if (connections_[i]->writing)
          flush_answer(*connections_[i]);
        else
          read_some(*connections_[i]);
      }
      if (!delivered_ && first == 1 && fds[0].revents != 0 && !accept_pending()) return;
    }
  }

  std::size_t capacity() const { return std::max<std::size_t>(limits_.max_connections, 1); }

  int wait_ms(Clock::time_point now) const {
    auto next = now + limits_.accept_poll;
    if (!delivered_) next = std::min(next, deadline_);
    for (const auto &c : connections_) next = std::min(next, c->deadline);
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
  }

  // Takes the waiting connections; false when the listening socket failed.
  bool accept_pending() {
    // A bounded batch, so a flood of connections cannot keep us from the rest.
    for (std::size_t taken = 0; taken < capacity() && !delivered_ && has_room(); ++taken) {
      UniqueFd fd(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) return true;
        // A signal, or a peer that gave up before we took it: nothing is wrong
        // with the listener.
        if (err == EINTR || err == ECONNABORTED) continue;
        emit_error("Login callback listener failed: " + support::errno_text(err));
        return false;
      }
      auto c = std::make_unique<Connection>();
      c->fd = std::move(fd);
      c->deadline = Clock::now() + limits_.request_timeout;
      connections_.push_back(std::move(c));
      make_room();
      if (delivered_) break;
      // A browser sends its request right after connecting: read it before
      // later connections of this batch can push it out.
      read_some(*connections_.back());
    }
    return true;
  }

  // Room is there, or can be made from a connection that has sent nothing
  // (bytes that have arrived since the last read count) or only waits for
  // its answer to be taken.
  bool has_room() {
    std::size_t open = 0;
    bool evictable = false;
    for (std::size_t i = 0; i < connections_.size() && !delivered_; ++i) {
      Connection &c = *connections_[i];
      if (!c.closed && !c.writing && c.received == 0) read_some(c);
      if (c.closed) continue;
      ++open;
      if (c.writing || c.received == 0) evictable = true;
    }
    return !delivered_ && (evictable || open < capacity());
  }

  // Above the bound, the oldest connection that has sent nothing (at a last
  // look) is ended as if its time were up; else the oldest still writing its
  // answer is dropped. A request that has begun to arrive is never ended for
  // another, and neither is the one just accepted.
  void make_room() {
    for (;;) {
      std::erase_if(connections_, [](const auto &c) { return c->closed; });
      if (connections_.size() <= capacity()) return;
      const auto candidates = std::prev(connections_.end());
      auto idle = std::find_if(connections_.begin(), candidates,
                               [](const auto &c) { return !c->writing && c->received == 0; });
      if (idle != candidates) {
        Connection &c = **idle;
        read_some(c);
        if (!c.closed && !c.writing && c.received == 0) answer_once(c, timed_out(c));
        if (delivered_) return;
        continue;
      }
      auto writer = std::find_if(connections_.begin(), candidates, [](const auto &c) { return c->writing; });
      if (writer == candidates) return;
      (*writer)->closed = true;
    }
  }

  // The reader's 400 text for a connection whose time is up.
  std::string timed_out(Connection &c) {
    c.reader.read_failed(support::errno_text(ETIMEDOUT));
    return c.reader.error();
  }

  void read_some(Connection &c) {
    char chunk[kReadChunk];
    ssize_t n;
    do {
      n = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      c.reader.read_failed(error_text());
    } else if (n == 0) {
      c.reader.end_of_stream();
    } else {
      c.received += static_cast<std::size_t>(n);
      c.reader.add(std::string_view(chunk, static_cast<std::size_t>(n)));
    }
    if (c.reader.done()) handle_request(c);
  }

  void handle_request(Connection &c) {
    if (!c.reader.error().empty()) return start_answer(c, 400, response(400, c.reader.error()));
    Verdict verdict = judge(c.reader.request(), state_);
    switch (verdict.kind) {
      case Verdict::Kind::preflight:
        return start_answer(c, 204, std::string(kPreflight));
      case Verdict::Kind::answer:
        return start_answer(c, verdict.code, response(verdict.code, verdict.text));
      case Verdict::Kind::callback:
        break;
    }
    if (hooks_.focus_main_window) hooks_.focus_main_window();
    json::Value event = json::Value::object();
    event["state"] = state_;
    event["session"] = std::move(verdict.session);
    auto emitted = hooks_.emit(kCallbackEvent, event);
    if (!emitted) return start_answer(c, 400, response(400, "Failed to emit login callback event: " + emitted.error()));
    // The session is delivered: the listener must not deliver again, even if
    // the browser never hears back. It takes no more connections and drops
    // the others unanswered; only this answer is left to write.
    delivered_ = &c;
    socket_.reset();
    for (auto &other : connections_)
      if (other.get() != &c) other->closed = true;
    start_answer(c, 200, response(200, R"({"ok":true})"));
  }

  void start_answer(Connection &c, int code, std::string bytes) {
    c.writing = true;
    c.code = code;
    c.out = std::move(bytes);
    c.sent = 0;
    flush_answer(c);
  }

  // One try at a 400 answer, then the connection is closed whatever came of it.
  void answer_once(Connection &c, const std::string &text) {
    c.writing = true;
    c.code = 400;
    c.out = response(400, text);
    c.sent = 0;
    (void)flush(c);
    c.closed = true;
  }

  Flush flush(Connection &c) {
    while (c.sent < c.out.size()) {
      ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Flush::pending;
        write_error_ = error_text();
        return Flush::failed;
      }
      c.sent += static_cast<std::size_t>(n);
    }
    return Flush::done;
  }

  void flush_answer(Connection &c) {
    switch (flush(c)) {
      case Flush::pending:
        return;
      case Flush::done:
        return finish_write(c, true);
      case Flush::failed:
        break;
    }
    // A failed answer other than a 400 is followed by one 400 naming the failure.
    if (c.code == 400) return finish_write(c, false);
    const bool was_callback = delivered_ == &c;
    const std::string prefix = c.code == 204 ? "Failed to write login callback CORS preflight response: "
                                             : "Failed to write login callback response: ";
    answer_once(c, prefix + write_error_);
    if (was_callback) finish_write(c, false);
  }

  void finish_write(Connection &c, bool written) {
    c.closed = true;
    if (delivered_ == &c && written && hooks_.close_login_window) hooks_.close_login_window();
  }

  void emit_error(const std::string &message) {
    json::Value payload = json::Value::object();
    payload["state"] = state_;
    payload["message"] = message;
    (void)hooks_.emit(kErrorEvent, payload);
  }

  LoginHooks hooks_;
  std::string state_;
  ListenerLimits limits_;
  UniqueFd socket_;
  Clock::time_point deadline_;
  std::vector<std::unique_ptr<Connection>> connections_;
  Connection *delivered_ = nullptr;  // the connection whose callback was delivered
  std::string write_error_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace

struct Listeners::Running {
  std::shared_ptr<Listener> listener;
  std::thread thread;
};

bool valid_state(std::string_view state) {
  if (state.size() < 16 || state.size() > 128) return false;
  return std::all_of(state.begin(), state.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

Listeners::Listeners() = default;
Listeners::~Listeners() { stop_all(); }

Result<DesktopLoginListener> Listeners::start(LoginHooks hooks, std::string state, ListenerLimits limits) {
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

  std::lock_guard lock(mutex_);
  if (stopped_) return fail("Failed to start login callback listener: the application is shutting down");
  reap_finished();
  auto running = std::make_unique<Running>();
  running->listener = std::make_shared<Listener>(std::move(hooks), std::move(state), limits, std::move(socket));
  try {
    running->thread = std::thread([listener = running->listener] { listener->run(); });
  } catch (const std::system_error &e) {
    return fail(std::string("Failed to start login callback listener: ") + e.what());
  }
  running_.push_back(std::move(running));
  return DesktopLoginListener{"http://127.0.0.1:" + std::to_string(port) + std::string(kCallbackPath)};
}

void Listeners::reap_finished() {
  std::erase_if(running_, [](const std::unique_ptr<Running> &r) {
    if (!r->listener->finished()) return false;
    r->thread.join();
    return true;
  });
}

void Listeners::stop_all() {
  std::vector<std::unique_ptr<Running>> running;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    running.swap(running_);
  }
  for (auto &r : running) r->listener->stop();
  for (auto &r : running) r->thread.join();
}

std::size_t Listeners::running() {
  std::lock_guard lock(mutex_);
  reap_finished();
  return running_.size();
}

json::Value listener_json(const DesktopLoginListener &listener) {
  json::Value v = json::Value::object();
  v["callbackUrl"] = listener.callback_url;
  return v;
}

}  // namespace ostrel::desktop_login
