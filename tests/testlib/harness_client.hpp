#pragma once
// Starts ostrel-harness as a child and talks to it over its control socket:
// requests go out as JSON lines with an id, answers are matched by id.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testlib/testlib.hpp"

namespace ostrel::testlib {

using Json = nlohmann::ordered_json;

// The answer to one invoke: the JSON result or error as raw text (key order kept), or bytes.
struct Invoked {
  bool ok = false;
  std::optional<std::string> json;   // the result as raw JSON text
  std::optional<std::string> bytes;  // a raw-bytes result, decoded
  std::optional<std::string> error;  // the error value as raw JSON text
  std::optional<std::string> protocol_error;

  Json value() const { return Json::parse(json.value()); }
  Json error_value() const { return Json::parse(error.value()); }
};

class HarnessClient {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kTimeout{20};

  // Starts the harness with the arguments (besides --socket) and connects; throws on failure.
  explicit HarnessClient(std::vector<std::string> args = {"--self-test-commands"});
  // The same through a launcher that execs the harness (its program and its
  // arguments before the harness's path), so pid() is still the harness's.
  HarnessClient(std::vector<std::string> args, std::vector<std::string> launcher);
  ~HarnessClient();
  HarnessClient(const HarnessClient &) = delete;
  HarnessClient &operator=(const HarnessClient &) = delete;

  // Sends the request with a fresh id (replacing any) and returns that id.
  std::int64_t send(Json request);
  // The answer with the id; throws on time-out or when the harness has gone.
  Json wait(std::int64_t id, Clock::duration timeout = kTimeout);
  Json call(Json request, Clock::duration timeout = kTimeout) {
    return wait(send(std::move(request)), timeout);
  }

  static Invoked to_invoked(const Json &answer);
  Invoked invoke(const std::string &command, Json args = Json::object(),
                 const std::string &window = "main", const std::string &origin = "local");

  // Asks the harness to quit, waits for it, and kills it only if it does not
  // end in time. Returns its exit status (-1 when it had to be killed).
  int shutdown(Clock::duration timeout = std::chrono::seconds(10));
  // Waits for the child to end by itself; its exit status, or nullopt on time-out.
  std::optional<int> wait_exit(Clock::duration timeout);
  pid_t pid() const { return pid_; }
  // The ids of the answers in the order they arrived.
  std::vector<std::int64_t> arrivals();

 private:
  void read_loop();

  TempDir dir_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::int64_t, Json> answers_;
  std::vector<std::int64_t> arrivals_;
  bool closed_ = false;
  std::int64_t next_id_ = 1;
  std::mutex write_mutex_;
};

}  // namespace ostrel::testlib
