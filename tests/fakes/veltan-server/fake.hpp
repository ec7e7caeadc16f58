#pragma once
// The fake local server: one program with a bootstrap mode (run by the host)
// and a daemon it forks off per profile. Both are steered by a scenario file
// named in the environment and append what they see to a call log.
//
//   FAKE_VELTAN_SCENARIO   path of the scenario JSON (optional; re-read on
//                          every bootstrap and every request)
//   FAKE_VELTAN_CALL_LOG   path of the call log (JSON lines); default: the
//                          scenario's path + ".calls.jsonl"
//
// Scenario keys (all optional):
//   bootstrap: "sleepMs" before anything; "exitCode"; "errorCode" (prints
//     {"error":{"code":...}} and exits with exitCode, default 3); "rawOutput"
//     (printed instead of a record); "signal" (raised on itself after
//     printing); "outputBytes" (the record padded with spaces to exactly this
//     size); "recordOverrides" (JSON merge patch of the record, also written
//     to connection.json); "writeCapabilities" (default true);
//     "capabilities" (merge patch of owner-capabilities.json);
//     "capabilitiesMode" (default 0600).
//   daemon (read when it starts): "keepStdoutOpen" (it keeps the bootstrap's
//     stdout, so the host's pipe stays open); "idleExitMs" (default 300000).
//   daemon (re-read per request): "routes": {"<METHOD> <path>": {"status": N,
//     "body": <json> | "rawBody": "<text>", "delayMs": N}}; a route with
//     only "delayMs" delays the default answer.
// Call log entries: {"kind":"bootstrap", args, argv0, env, fds}, {"kind":
// "daemon", pid, reused}, {"kind":"daemon-start"|"daemon-exit", pid}, and
// {"kind":"request", method, path, auth ("host"|"server"|"kernel"|"none"|
// "other": which credential was sent, never its value), contentType, body}.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace fake {

using Json = nlohmann::json;

Json load_scenario();
void log_call(const Json &entry);

// What a bootstrap hands to a started daemon and reads back from a running one.
struct DaemonInfo {
  int pid = 0;
  int port = 0;
  std::string instance_id;
  std::string kernel_instance_id;
  std::string host_token;
  std::string server_auth;  // value of the "authorization" header of the server record
  std::string kernel_auth;
};

Json daemon_info_to_json(const DaemonInfo &info);
DaemonInfo daemon_info_from_json(const Json &json);

// State file of a profile's daemon; the daemon exits when it disappears.
std::filesystem::path daemon_state_path(const std::filesystem::path &profile);

// Runs in the forked daemon; writes one line of JSON (DaemonInfo) to ready_fd
// once it listens, then serves until idle, shut down or orphaned.
[[noreturn]] void run_daemon(const std::filesystem::path &profile, int ready_fd);

int run_bootstrap(int argc, char **argv);

std::string random_token(std::size_t bytes);

}  // namespace fake
