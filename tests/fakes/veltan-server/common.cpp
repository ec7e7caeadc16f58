/*
 * Gives the bootstrap and the daemon their common ground: the scenario that steers them, the call
 * log they append to, and the JSON form in which a daemon's details travel. That form goes through
 * both the state file and the start-up pipe, so its writer and reader must use the same keys.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fake.hpp"
#include "support/crypto.hpp"
#include "support/hex.hpp"

namespace fake {

namespace {
std::string env_or_empty(const char *name) {
  const char *value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}
}  // namespace

// Reads the file anew on each call, so a test can change the scenario while a daemon runs. A
// missing or malformed file counts as an empty object.
Json load_scenario() {
  std::string path = env_or_empty("FAKE_VELTAN_SCENARIO");
  if (path.empty()) return Json::object();
  std::ifstream in(path);
  if (!in) return Json::object();
  std::stringstream text;
  text << in.rdbuf();
  Json value = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  return value.is_object() ? value : Json::object();
}

void log_call(const Json &entry) {
  std::string path = env_or_empty("FAKE_VELTAN_CALL_LOG");
  if (path.empty()) {
    // Without a log path of its own, the log sits beside the scenario: /tmp/s.json gives
    // /tmp/s.json.calls.jsonl.
    std::string scenario = env_or_empty("FAKE_VELTAN_SCENARIO");
    if (scenario.empty()) return;
    path = scenario + ".calls.jsonl";
  }
  // One write per line with O_APPEND: the bootstrap and the daemon share the log.
  std::string line = entry.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

Json daemon_info_to_json(const DaemonInfo &info) {
  return Json{{"pid", info.pid},
              {"port", info.port},
              {"instanceId", info.instance_id},
              {"kernelInstanceId", info.kernel_instance_id},
              {"hostToken", info.host_token},
              {"serverAuth", info.server_auth},
              {"kernelAuth", info.kernel_auth}};
}

// Absent keys get defaults; running_daemon refuses the resulting pid 0.
DaemonInfo daemon_info_from_json(const Json &json) {
  DaemonInfo info;
  info.pid = json.value("pid", 0);
  info.port = json.value("port", 0);
  info.instance_id = json.value("instanceId", "");
  info.kernel_instance_id = json.value("kernelInstanceId", "");
  info.host_token = json.value("hostToken", "");
  info.server_auth = json.value("serverAuth", "");
  info.kernel_auth = json.value("kernelAuth", "");
  return info;
}

std::filesystem::path daemon_state_path(const std::filesystem::path &profile) {
  return profile / ".fake-daemon.json";
}

// Two hex digits per byte, so 8 bytes give 16 characters.
std::string random_token(std::size_t bytes) {
  auto random = ostrel::support::random_bytes(bytes);
  if (!random) std::abort();
  return ostrel::support::encode_hex(std::span<const std::uint8_t>(random->data(), random->size()));
}

}  // namespace fake
