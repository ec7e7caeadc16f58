#pragma once
// One request to the login callback listener: its bytes gathered as they
// arrive, and what the listener makes of the complete request. No sockets
// here, so every rule can be fed any split of any bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/json/json.hpp"

namespace ostrel::desktop_login {

inline constexpr std::size_t kReadChunk = 4096;
inline constexpr std::size_t kMaxHead = 16384;
inline constexpr std::uint64_t kMaxBody = 65536;
inline constexpr std::string_view kCallbackPath = "/desktop-login/callback";

struct HttpRequest {
  std::string method;
  std::string target;
  std::string body;  // exactly the declared length
};

// Gathers the head and the declared body. Once done() it holds either the
// request or the text of the 400 answer.
class RequestReader {
 public:
  // Takes the next bytes received (any split, the listener reads up to
  // kReadChunk at a time). Does nothing once done().
  void add(std::string_view bytes);
  // The peer closed the connection before the request was complete.
  void end_of_stream();
  // Reading failed, or the connection ran out of time, with this error text.
  void read_failed(std::string_view error);

  bool done() const { return done_; }
  // Empty unless the request was refused; then the body of its 400 answer.
  const std::string &error() const { return error_; }
  const HttpRequest &request() const { return request_; }

 private:
  void fail(std::string message);
  void parse_head();
  void take_body();

  std::string buffer_;
  std::size_t body_start_ = std::string::npos;  // set once the head has ended
  std::uint64_t length_ = 0;
  HttpRequest request_;
  std::string error_;
  bool done_ = false;
};

// What the listener does with a complete request.
struct Verdict {
  enum class Kind { preflight, answer, callback };
  Kind kind = Kind::answer;
  int code = 400;               // answer: the status
  std::string text;             // answer: the body
  support::json::Value session; // callback: the posted session, as sent
};

// Method, path, query state, JSON body, body state and session, in that
// order, against the listener's state.
Verdict judge(const HttpRequest &request, std::string_view state);

}  // namespace ostrel::desktop_login
