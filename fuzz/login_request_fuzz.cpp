// The login callback listener on any request bytes, through its socket. Every
// answer is a well-formed HTTP response; only a POST to the callback path
// with the state in its query and its JSON body delivers the session; and a
// request that does not deliver leaves the listener serving, so the real
// callback after it still arrives exactly once.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <cstring>
#include <string>

#include "fuzz_check.hpp"
#include "network/desktop_login.hpp"
#include "support/unique_fd.hpp"

namespace login = ostrel::desktop_login;
namespace json = ostrel::support::json;

namespace {

constexpr std::string_view kState = "fuzzState_0123456789";
constexpr auto kWait = std::chrono::seconds(30);

struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  int callbacks = 0;
  int errors = 0;
  bool closed = false;
  json::Value session;
};

// Sends the bytes, ends the sending side and reads until the listener closes.
// Nothing back is possible when the listener stops reading early (a reset).
std::string round_trip(int port, std::string_view request) {
  ostrel::support::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  FUZZ_CHECK(fd.get() >= 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // libFuzzer's time-out alarm interrupts calls: retry them.
  if (::connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    FUZZ_CHECK(errno == EINTR);
    pollfd ready{fd.get(), POLLOUT, 0};
    while (::poll(&ready, 1, -1) < 0) FUZZ_CHECK(errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    FUZZ_CHECK(::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0);
  }
  timeval tv{30, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  while (!request.empty()) {
    ssize_t n = ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd.get(), SHUT_WR);
  std::string reply;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      reply.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != ECONNRESET) std::fprintf(stderr, "recv: %s\n", std::strerror(errno));
    FUZZ_CHECK(n == 0 || errno == ECONNRESET);  // not a time-out: the listener answered
    return reply;
  }
}

void check_answer(const std::string &reply) {
  if (reply.empty()) return;
  static constexpr std::string_view kStatuses[] = {"200 ", "204 ", "400 ", "403 ", "404 ", "405 "};
  FUZZ_CHECK(reply.starts_with("HTTP/1.1 "));
  bool known = false;
  for (auto status : kStatuses) known = known || reply.compare(9, status.size(), status) == 0;
  FUZZ_CHECK(known);
  auto head_end = reply.find("\r\n\r\n");
  FUZZ_CHECK(head_end != std::string::npos);
  auto length_at = reply.find("Content-Length: ");
  FUZZ_CHECK(length_at != std::string::npos && length_at < head_end);
  auto length = std::stoul(reply.substr(length_at + 16));
  FUZZ_CHECK(reply.size() == head_end + 4 + length);
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto request = ostrel::fuzz::text_of(data, size);
  auto seen = std::make_shared<Seen>();
  login::LoginHooks hooks;
  hooks.emit = [seen](std::string_view event, const json::Value &payload) -> ostrel::Status {
    std::lock_guard lock(seen->mutex);
    if (event == login::kCallbackEvent) {
      ++seen->callbacks;
      seen->session = payload.at("session");
    } else {
      ++seen->errors;
    }
    seen->changed.notify_all();
    return ostrel::ok();
  };
  hooks.focus_main_window = [] {};
  hooks.close_login_window = [seen] {
    std::lock_guard lock(seen->mutex);
    seen->closed = true;
    seen->changed.notify_all();
  };
  login::ListenerLimits limits;
  limits.lifetime = std::chrono::minutes(5);
  limits.request_timeout = std::chrono::seconds(20);
  limits.accept_poll = std::chrono::milliseconds(1);
  login::Listeners listeners;  // joined when the input is done
  auto listener = listeners.start(hooks, std::string(kState), limits);
  FUZZ_CHECK(listener.ok());
  const int port = std::stoi(listener->callback_url.substr(listener->callback_url.rfind(':') + 1));

  const std::string reply = round_trip(port, request);
  check_answer(reply);
  int delivered = 0;
  {
    std::lock_guard lock(seen->mutex);
    delivered = seen->callbacks;
    FUZZ_CHECK(seen->errors == 0);
  }
  if (delivered == 1) {
    FUZZ_CHECK(count_of(request, kState) >= 2);
    FUZZ_CHECK(count_of(request, "/desktop-login/callback") >= 1);
    FUZZ_CHECK(reply.empty() || reply.starts_with("HTTP/1.1 200 "));
  } else {
    FUZZ_CHECK(delivered == 0);
    const std::string body = R"({"state":")" + std::string(kState) + R"(","session":{"token":"t"}})";
    const std::string valid = "POST /desktop-login/callback?state=" + std::string(kState) +
                              " HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    FUZZ_CHECK(round_trip(port, valid).starts_with("HTTP/1.1 200 "));
  }
  std::unique_lock lock(seen->mutex);
  FUZZ_CHECK(seen->changed.wait_for(lock, kWait, [&] { return seen->closed; }));
  FUZZ_CHECK(seen->callbacks == 1 && seen->errors == 0);
  if (delivered == 0) FUZZ_CHECK(seen->session == json::Value::parse(R"({"token":"t"})"));
  return 0;
}
