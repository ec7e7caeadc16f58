/*
 * Works in three steps that share one checked list of running local servers. prepare() reads the
 * kept connection records, drops those whose server process is gone, and fails as a whole on the
 * first running server that cannot be checked, answers as another or is busy. stop() and recover()
 * then work from that stored list, with the resources, home and settings saved beside it, and do
 * not look for servers again, so one started after prepare() is not covered. Underlying errors are
 * replaced by fixed codes on the way out.
 */
#include "server/update_services.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "product/server_homes.hpp"
#include "server/local_http.hpp"
#include "support/fs/file_read.hpp"

namespace ostrel::update_services {

namespace http = support::http;
namespace vs = veltan_server;
using std::filesystem::path;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds kRequestTimeout{5000};
constexpr std::chrono::milliseconds kStopDeadline{15000};

constexpr const char *kUnavailable = "update_server_unavailable";
constexpr const char *kUnverified = "update_server_identity_unverified";
constexpr const char *kBusy = "update_server_busy";
constexpr const char *kStopFailed = "update_server_stop_failed";
constexpr const char *kRecoveryFailed = "update_server_recovery_failed";

// A profile's connection.json, or none when it is missing or refused: a
// refused file is never taken for a running server.
std::optional<vs::BootstrapConnection> read_kept_record(const path &profile_dir, const path &home) {
  const path file = profile_dir / "connection.json";
  support::ReadOptions options;
  options.no_follow = true;
  auto opened = support::open_regular_file(file, options);
  if (!opened) return std::nullopt;
  // Reads from the file opened above instead of opening the path again, so a file swapped in
  // between is not picked up. The size limit is passed along with it.
  auto text = support::read_opened(*opened, file, vs::kMaxConnectionBytes);
  if (!text) return std::nullopt;
  auto record = vs::parse_bootstrap_connection(*text);
  if (!record) return std::nullopt;
  // The account id comes from the record itself, so this proves only that the record agrees with
  // itself. The comparison below ties it to the place it was found: a record copied into another
  // profile's directory names an account whose root is elsewhere, and is skipped.
  if (!vs::validate_connection(*record, record->profile.account_id)) return std::nullopt;
  if (vs::profile_root(home, record->profile.account_id) != profile_dir) return std::nullopt;
  return std::move(*record);
}

// The connection records of profiles/prod, in directory order.
Result<std::vector<vs::BootstrapConnection>> kept_records(const path &home) {
  std::vector<vs::BootstrapConnection> out;
  const path prod = home / "profiles" / "prod";
  std::error_code ec;
  std::filesystem::directory_iterator it(prod, ec);
  // No directory means no servers, and stop() and recover() then have nothing to do. Any other
  // error fails, because running servers could not be ruled out.
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    return fail(kUnavailable);
  }
  std::vector<path> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(kUnavailable);
    // An entry whose type cannot be read is skipped, not an error. is_directory() follows links,
    // so the second test is needed to leave out a link to a directory.
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) entries.push_back(it->path());
  }
  // Directory iteration has no fixed order. Sorting by path fixes the order in which servers are
  // checked, asked to stop and started again.
  std::sort(entries.begin(), entries.end());
  for (const auto &entry : entries)
    if (auto record = read_kept_record(entry, home)) out.push_back(std::move(*record));
  return out;
}

// Kernel, location and readiness are not compared, so they may differ from the file. A server
// restarted for the same profile has another instance id or pid and does not match.
bool same_server(const vs::BootstrapConnection &a, const vs::BootstrapConnection &b) {
  return a.profile == b.profile && a.server.instance_id == b.server.instance_id &&
         a.server.pid == b.server.pid && a.server.version == b.server.version;
}

Status check_identity(const http::Client &client, const vs::BootstrapConnection &kept) {
  auto reply = vs::send_for_body(
      client, vs::local_request("GET", kept.server, "/veltan-server/v1/connection"));
  // No answer at all is "unavailable"; an answer that is refused, unreadable or from another
  // instance is "unverified".
  if (!reply) return fail(kUnavailable);
  if (!vs::is_success(reply->status) || !reply->body) return fail(kUnverified);
  auto answer = vs::parse_bootstrap_connection(*reply->body);
  if (!answer || !vs::validate_connection(*answer, kept.profile.account_id) ||
      !same_server(*answer, kept))
    return fail(kUnverified);
  return ok();
}

Status check_idle(const http::Client &client, const vs::BootstrapConnection &kept) {
  if (!kept.kernel) {
    // Without a kernel nothing can hold a session, but only a native
    // component that failed says so for sure.
    const std::string *native = vs::find_entry(kept.readiness, "native");
    if (native && *native == "failed") return ok();
    return fail(kUnavailable);
  }
  auto reply =
      vs::send_for_body(client, vs::local_request("GET", *kept.kernel, "/api/session/active"));
  if (!reply || !vs::is_success(reply->status) || !reply->body) return fail(kUnavailable);
  auto body = support::json::parse(*reply->body);
  if (!body || !body->is_object()) return fail(kUnavailable);
  // Only an empty object counts as idle: {"data":{}} passes, {"data":{"a":{}}} is busy, and a
  // missing or non-object "data" is an unknown state, which fails instead of passing for idle.
  auto data = body->find("data");
  if (data == body->end() || !data->is_object()) return fail(kUnavailable);
  if (!data->empty()) return fail(kBusy);
  return ok();
}

// The record's server and kernel processes that still run: a pid is the
// record's while it is the process its bootstrap recorded; a pid nobody
// recorded (a server an older host started) only while it runs the packaged
// server program. Anything else got the pid after the record's process ended.
Result<std::vector<RecordedProcess>> running_processes(const vs::BootstrapConnection &kept,
                                                       const path &profile_dir,
                                                       const vs::ServerResources &resources) {
  const auto recorded = vs::recorded_server_processes(profile_dir, kept);
  std::vector<RecordedProcess> out;
  for (pid_t pid : vs::connection_pids(kept)) {
    auto known = std::find_if(recorded.begin(), recorded.end(),
                              [pid](const RecordedProcess &p) { return p.pid == pid; });
    // A check that cannot be made fails the whole call; a pid that now belongs to another process
    // is merely left out.
    if (known != recorded.end()) {
      auto match = known->identity.matches_executable(pid);
      if (!match) return fail(kUnavailable);
      if (*match == process_identity::Match::same) out.push_back(*known);
      continue;
    }
    // The captured identity is kept with the pid so that stop() can later tell whether the pid
    // still belongs to this process.
    auto identity = process_identity::capture(pid);
    if (!identity) return fail(kUnavailable);
    if (*identity &&
        process_identity::same_executable((*identity)->executable, resources.program.string()))
      out.push_back({pid, std::move(**identity)});
  }
  return out;
}

}  // namespace

Result<UpdateServices> UpdateServices::prepare(const vs::ServerHost &host) {
  UpdateServices services;
  auto resources = vs::resolve_server_resources(host.resource_dir());
  if (!resources) return fail(kUnavailable);
  auto home = host.server_home();
  if (!home) return fail(kUnavailable);
  auto client = vs::local_client(kRequestTimeout);
  if (!client) return fail(kUnavailable);
  services.resources_ = std::move(*resources);
  services.home_ = std::move(*home);
  services.settings_ = host.settings;

  auto records = OSTREL_TRY(kept_records(services.home_));
  for (auto &record : records) {
    const auto profile_dir = vs::profile_root(services.home_, record.profile.account_id);
    auto processes = OSTREL_TRY(running_processes(record, profile_dir, services.resources_));
    const pid_t server_pid = static_cast<pid_t>(record.server.pid);
    // A record whose server process is gone is a leftover, not a running server.
    if (std::none_of(processes.begin(), processes.end(),
                     [&](const RecordedProcess &p) { return p.pid == server_pid; }))
      continue;
    // The server must confirm the record before the kernel address in that record is asked about
    // sessions.
    OSTREL_TRY(check_identity(client.value(), record));
    OSTREL_TRY(check_idle(client.value(), record));
    services.servers_.push_back({std::move(record), std::move(processes)});
  }
  return services;
}

Status UpdateServices::stop() const {
  if (servers_.empty()) return ok();
  auto client = vs::local_client(kRequestTimeout);
  if (!client) return fail(kStopFailed);
  std::optional<Clock::time_point> deadline;
  // All servers are asked before any is waited for, so they wind down side by side. A failure here
  // returns at once, with earlier servers already told to stop.
  for (const auto &server : servers_) {
    auto status = vs::send_for_status(
        client.value(),
        vs::local_request("POST", server.connection.server, "/veltan-server/v1/shutdown"));
    if (!status || status.value() != 202) return fail(kStopFailed);
    // The limit runs from the first accepted request and is shared: if the first process takes 9 s
    // to end, the next has at most 6 s. The list is not empty here, so the deadline is set before
    // the second loop reads it.
    if (!deadline) deadline = Clock::now() + kStopDeadline;
  }
  for (const auto &server : servers_) {
    for (const auto &process : server.processes) {
      auto match = process.identity.matches_executable(process.pid);
      if (!match) return fail(kStopFailed);
      // Already ended, or the pid has passed to another process: nothing to wait for.
      if (*match != process_identity::Match::same) continue;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      // Past the deadline the remainder is negative, say -200 ms, and is raised to 0.
      auto exited = process_identity::wait_for_exit(process.identity, process.pid,
                                                    std::max(left, std::chrono::milliseconds(0)));
      if (!exited || !*exited) return fail(kStopFailed);
    }
  }
  return ok();
}

Status UpdateServices::recover() const {
  for (const auto &server : servers_) {
    vs::BootstrapRequest request;
    request.resources = resources_;
    request.home = home_;
    request.account_id = server.connection.profile.account_id;
    if (const std::string *directory = vs::find_entry(server.connection.location, "directory"))
      request.directory = *directory;
    auto connection = vs::run_bootstrap(request, settings_);
    if (!connection) return fail(kRecoveryFailed);
    // The servers come back as new instances: the access-token command must
    // find the one it had cached, not the stopped one, and only that one.
    vs::refresh_connection(home_, *connection);
    // require_ready() takes the connection over, so the refresh has to come first; it therefore
    // happens even for a server that turns out not to be ready.
    if (!vs::require_ready(std::move(*connection))) return fail(kRecoveryFailed);
  }
  return ok();
}

}  // namespace ostrel::update_services
