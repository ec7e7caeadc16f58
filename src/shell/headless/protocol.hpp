#pragma once
// The harness control protocol: one JSON request per line, one JSON answer per
// line carrying the request's id. Requests are handled concurrently; answers
// may come out of order. PROTOCOL.md describes the operations.

#include <functional>
#include <string>

#include "shell/app.hpp"
#include "shell/headless/headless_backend.hpp"

namespace ostrel::shell::headless {

class Protocol {
 public:
  using Reply = std::function<void(const Json &answer)>;

  Protocol(App &app, HeadlessBackend &backend) : app_(app), backend_(backend) {}

  // Never blocks on a command: work for the main thread is queued, and the
  // reply is called (from any thread) when the answer is ready.
  void handle(const std::string &line, Reply reply);

  // JSON text as the protocol carries it (invalid UTF-8 replaced, never thrown).
  static std::string text(const Json &value);

 private:
  void on_main(const Json &id, const Reply &reply, std::function<void()> task);
  // Answers with what `read` gives (on the main thread, so it sees whatever
  // was queued there before it) under `key`.
  void read_on_main(const Json &id, const Reply &reply, const char *key,
                    std::function<Json()> read);
  // Answers with a history's latest requests and, under `count_key`, their count in all.
  void history_on_main(const Json &id, const Reply &reply, const char *count_key,
                       std::function<RequestHistory()> read);
  void invoke(Json &request, Reply reply);
  void scheme(const Json &request, Reply reply);
  void window(const Json &request, Reply reply);
  void fault(const Json &request, Reply reply);

  App &app_;
  HeadlessBackend &backend_;
};

}  // namespace ostrel::shell::headless
