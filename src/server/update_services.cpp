#include "server/update_services.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>

#include "product/server_homes.hpp"
#include "server/local_http.hpp"
#include "support/file_read.hpp"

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

// A kept connection.json and when it was last written.
struct KeptRecord {
  vs::BootstrapConnection connection;
  struct timespec written {};
};

// A profile's connection.json, or none when it is missing or refused: a
// refused file is never taken for a running server.
std::optional<KeptRecord> read_kept_record(const path &profile_dir, const path &home) {
  const path file = profile_dir / "connection.json";
  support::ReadOptions options;
  options.no_follow = true;
  auto opened = support::open_regular_file(file, options);
  if (!opened) return std::nullopt;
  auto text = support::read_opened(*opened, file, vs::kMaxConnectionBytes);
  if (!text) return std::nullopt;
  auto record = vs::parse_bootstrap_connection(*text);
  if (!record) return std::nullopt;
  if (!vs::validate_connection(*record, record->profile.account_id)) return std::nullopt;
  if (vs::profile_root(home, record->profile.account_id) != profile_dir) return std::nullopt;
  return KeptRecord{std::move(*record), opened->info.st_mtim};
}

// The connection records of profiles/prod, in directory order.
Result<std::vector<KeptRecord>> kept_records(const path &home) {
  std::vector<KeptRecord> out;
  const path prod = home / "profiles" / "prod";
  std::error_code ec;
  std::filesystem::directory_iterator it(prod, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    return fail(kUnavailable);
  }
  std::vector<path> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(kUnavailable);
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  for (const auto &entry : entries)
    if (auto record = read_kept_record(entry, home)) out.push_back(std::move(*record));
  return out;
}

// Whether the process with this start marker began after the record was
// written. The processes a record names ran when it was written, so such a
// process holds a reused pid. Markers never run ahead of the real start.
bool started_after(const std::string &start_marker, const struct timespec &written) {
  auto dot = start_marker.find('.');
  if (dot == std::string::npos) return false;
  std::int64_t seconds = 0, micros = 0;
  auto parse = [](std::string_view text, std::int64_t &out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
  };
  if (!parse(std::string_view(start_marker).substr(0, dot), seconds) ||
      !parse(std::string_view(start_marker).substr(dot + 1), micros))
    return false;
  const std::int64_t written_micros = written.tv_nsec / 1000;
  return seconds > written.tv_sec || (seconds == written.tv_sec && micros > written_micros);
}

bool same_server(const vs::BootstrapConnection &a, const vs::BootstrapConnection &b) {
  return a.profile == b.profile && a.server.instance_id == b.server.instance_id &&
         a.server.pid == b.server.pid && a.server.version == b.server.version;
}

Status check_identity(const http::Client &client, const vs::BootstrapConnection &kept) {
  auto reply = vs::send_for_body(
      client, vs::local_request("GET", kept.server, "/veltan-server/v1/connection"));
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
  auto data = body->find("data");
  if (data == body->end() || !data->is_object()) return fail(kUnavailable);
  if (!data->empty()) return fail(kBusy);
  return ok();
}

// The identities of the record's server and kernel processes that still run.
Result<std::vector<RecordedProcess>> capture_processes(const vs::BootstrapConnection &kept) {
  std::vector<RecordedProcess> out;
  std::vector<std::uint32_t> pids{kept.server.pid};
  if (kept.kernel && kept.kernel->pid != kept.server.pid) pids.push_back(kept.kernel->pid);
  for (auto pid : pids) {
    auto identity = process_identity::capture(static_cast<pid_t>(pid));
    if (!identity) return fail(kUnavailable);
    if (*identity) out.push_back({static_cast<pid_t>(pid), std::move(**identity)});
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
  for (auto &[record, written] : records) {
    auto processes = OSTREL_TRY(capture_processes(record));
    const pid_t server_pid = static_cast<pid_t>(record.server.pid);
    auto server = std::find_if(processes.begin(), processes.end(),
                               [&](const RecordedProcess &p) { return p.pid == server_pid; });
    // A record whose server process is gone is a leftover, not a running server.
    if (server == processes.end()) continue;
    if (auto verified = check_identity(client.value(), record); !verified) {
      // Nobody answers for the record and its pid belongs to a process that
      // started later: the server is gone and the pid is someone else's.
      if (started_after(server->identity.start_marker, written)) continue;
      return fail(std::move(verified).error());
    }
    OSTREL_TRY(check_idle(client.value(), record));
    // The kernel's pid may have been reused too; a stop waits only for the
    // record's own processes.
    std::erase_if(processes, [&, written = written](const RecordedProcess &p) {
      return p.pid != server_pid && started_after(p.identity.start_marker, written);
    });
    services.servers_.push_back({std::move(record), std::move(processes)});
  }
  return services;
}

Status UpdateServices::stop() const {
  if (servers_.empty()) return ok();
  auto client = vs::local_client(kRequestTimeout);
  if (!client) return fail(kStopFailed);
  std::optional<Clock::time_point> deadline;
  for (const auto &server : servers_) {
    auto status = vs::send_for_status(
        client.value(),
        vs::local_request("POST", server.connection.server, "/veltan-server/v1/shutdown"));
    if (!status || status.value() != 202) return fail(kStopFailed);
    if (!deadline) deadline = Clock::now() + kStopDeadline;
  }
  for (const auto &server : servers_) {
    for (const auto &process : server.processes) {
      auto match = process.identity.matches_executable(process.pid);
      if (!match) return fail(kStopFailed);
      if (*match != process_identity::Match::same) continue;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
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
    // find them, not the stopped ones.
    vs::remember_connection(home_, *connection);
    if (!vs::require_ready(std::move(*connection))) return fail(kRecoveryFailed);
  }
  return ok();
}

}  // namespace ostrel::update_services
