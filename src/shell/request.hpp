#pragma once
// A command request of the web interface and its one-shot responder.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "shell/types.hpp"

namespace ostrel::shell {

// Where a call comes from: the application's own pages, or any other page (its URL).
struct Origin {
  static Origin local() { return Origin{}; }
  static Origin remote(std::string url) { return Origin{std::move(url)}; }
  bool is_local() const { return !remote_url.has_value(); }

  std::optional<std::string> remote_url;
};

// The payload: a JSON value (normally an object of arguments) or a raw byte body.
using Payload = std::variant<Json, Bytes>;

// One answer: a JSON result, raw bytes, or an error value (itself JSON; a string
// for every command but two, whose error is an object).
struct Answer {
  struct Ok {
    Json value;
  };
  struct Raw {
    Bytes bytes;
  };
  struct Error {
    Json value;
  };
  std::variant<Ok, Raw, Error> content;
  // Settles the request without sending anything back: the process is about
  // to be replaced, and the page with it.
  bool withheld = false;

  static Answer ok(Json value) { return {Ok{std::move(value)}}; }
  static Answer raw(Bytes bytes) { return {Raw{std::move(bytes)}}; }
  static Answer error(Json value) { return {Error{std::move(value)}}; }
  static Answer none() { return {Ok{nullptr}, true}; }
  bool is_error() const { return std::holds_alternative<Error>(content); }
};

// The text a responder answers with when it is destroyed unanswered.
inline constexpr const char *kDroppedAnswer = "request dropped without an answer";

// Exactly one answer goes back through a responder: the first call delivers it,
// a later call is ignored (and asserts in a debug build); a responder destroyed
// unanswered (a handler that forgot, a task that threw) answers with an error,
// so the web interface never waits for ever. Answer::none() settles the
// request without delivering anything.
class Responder {
 public:
  using Deliver = std::function<void(Answer)>;

  Responder() = default;
  explicit Responder(Deliver deliver);
  ~Responder();
  Responder(Responder &&other) noexcept;
  Responder &operator=(Responder &&other) noexcept;
  Responder(const Responder &) = delete;
  Responder &operator=(const Responder &) = delete;

  void respond(Answer answer);
  void resolve(Json value) { respond(Answer::ok(std::move(value))); }
  void resolve_bytes(Bytes bytes) { respond(Answer::raw(std::move(bytes))); }
  void reject(Json error) { respond(Answer::error(std::move(error))); }

  // Whether this responder still owes an answer.
  bool pending() const;

 private:
  struct State {
    std::atomic<bool> answered{false};
    Deliver deliver;
  };
  std::shared_ptr<State> state_;
};

struct CommandRequest {
  std::string command;
  Payload payload = Json::object();
  Headers headers;
  // The label of the web view that sent the request, and whether that web view
  // is a web-view window (the only kind a command may bind as its window).
  std::string webview_label;
  bool is_webview_window = true;
  // The page of that web view the call came from, as its bridge names it;
  // empty when the caller did not say.
  std::string page;
  Origin origin;
  Responder responder;
};

}  // namespace ostrel::shell
