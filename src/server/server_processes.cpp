/*
 * Saves which processes belong to a server instance and reads them back later. Writing captures
 * the identity of each pid the connection names and stores them under the instance id. Reading
 * parses the file strictly and hands the list out only when that id matches the connection's.
 * Write errors are returned to the caller, whereas a failed read just looks like nothing recorded.
 */
#include "server/server_processes.hpp"

#include "server/runtime_control_store.hpp"
#include "support/fs/file_read.hpp"

namespace ostrel::veltan_server {
namespace {

namespace json = support::json;
using std::filesystem::path;

// A few processes of a few hundred bytes each.
constexpr std::uint64_t kMaxFileBytes = 64 * 1024;

struct RecordedServer {
  std::string instance_id;
  std::vector<RecordedProcess> processes;
};

Result<RecordedProcess> read_process(const json::Value &value) {
  json::Record record(value, "RecordedProcess", 2);
  RecordedProcess out;
  const auto pid = OSTREL_TRY(record.required<std::uint32_t>("pid"));
  out.pid = static_cast<pid_t>(pid);
  out.identity = OSTREL_TRY(record.required<process_identity::ProcessIdentity>("identity"));
  OSTREL_TRY(record.finish());
  // Also catches pids too large for the signed type: 4294967295 turns into -1 in the cast above.
  // Zero and negative values must not get through, as calls such as kill(2) take them for groups
  // of processes.
  if (out.pid <= 0) return fail("pid must be positive");
  return out;
}

Result<RecordedServer> read_server(const json::Value &value) {
  json::Record record(value, "RecordedServer", 2);
  RecordedServer out;
  out.instance_id = OSTREL_TRY(record.required<std::string>("instanceId"));
  out.processes = OSTREL_TRY(record.required("processes", json::array_of(read_process)));
  OSTREL_TRY(record.finish());
  return out;
}

}  // namespace

std::vector<pid_t> connection_pids(const BootstrapConnection &connection) {
  std::vector<pid_t> pids{static_cast<pid_t>(connection.server.pid)};
  // When the kernel shares the server's pid it is listed once, so the file gets no duplicate
  // entry.
  if (connection.kernel && connection.kernel->pid != connection.server.pid)
    pids.push_back(static_cast<pid_t>(connection.kernel->pid));
  return pids;
}

Status record_server_processes(const path &profile_dir, const BootstrapConnection &connection) {
  json::Value processes = json::Value::array();
  for (pid_t pid : connection_pids(connection)) {
    auto identity = OSTREL_TRY(process_identity::capture(pid));
    // No identity means the process has already gone, which is skipped; an error from the capture
    // ends the whole call before anything is written.
    if (!identity) continue;
    json::Value entry = json::Value::object();
    entry["pid"] = static_cast<std::uint32_t>(pid);
    entry["identity"] = process_identity::process_identity_json(*identity);
    processes.push_back(std::move(entry));
  }
  json::Value value = json::Value::object();
  value["instanceId"] = connection.server.instance_id;
  value["processes"] = std::move(processes);
  return runtime_control_store::write_json_file(profile_dir / kServerProcessesFile, value);
}

std::vector<RecordedProcess> recorded_server_processes(const path &profile_dir,
                                                       const BootstrapConnection &connection) {
  support::ReadOptions options;
  // A symbolic link in place of the file is not followed.
  options.no_follow = true;
  auto text = support::read_regular_file(profile_dir / kServerProcessesFile, kMaxFileBytes, options);
  if (!text) return {};
  auto recorded = json::parse_with(*text, read_server);
  // After a server restart the old file may still be there; its pids belong to the former instance
  // and must not be taken for this one's.
  if (!recorded || recorded->instance_id != connection.server.instance_id) return {};
  return std::move(recorded->processes);
}

}  // namespace ostrel::veltan_server
