#include "workbench/packages/run_record.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/process.hpp"
#include "support/sys_error.hpp"
#include "workbench/packages/fields.hpp"
#include "workbench/packages/file_text.hpp"
#include "workbench/packages/state_files.hpp"

namespace ostrel::workbench_sidecar_installer {

namespace fs = std::filesystem;
namespace json = support::json;

fs::path run_record_path(const fs::path &root, std::string_view workbench_id) {
  return root / "workbenches" / "run" / (std::string(workbench_id) + ".json");
}

Result<WorkbenchRunRecord> read_run_record_value(const json::Value &v) {
  json::Record r(v, "WorkbenchRunRecord", 13);
  WorkbenchRunRecord out;
  out.record_version = OSTREL_TRY(r.required<std::string>("recordVersion"));
  out.workbench_id = OSTREL_TRY(r.required<std::string>("workbenchId"));
  out.workbench_code = OSTREL_TRY(r.required<std::string>("workbenchCode"));
  out.version = OSTREL_TRY(r.required<std::string>("version"));
  out.pid = OSTREL_TRY(r.required<std::uint32_t>("pid"));
  out.host = OSTREL_TRY(r.required<std::string>("host"));
  out.port = OSTREL_TRY(r.required<std::uint16_t>("port"));
  out.base_url = OSTREL_TRY(r.required<std::string>("baseUrl"));
  out.package_dir = OSTREL_TRY(r.required<std::string>("packageDir"));
  out.entrypoint = OSTREL_TRY(r.required<std::string>("entrypoint"));
  // A v1 record's identity, if any, is not looked at: keep it as a value only.
  auto identity = OSTREL_TRY(r.optional<json::Value>("processIdentity"));
  out.started_at = OSTREL_TRY(r.required<std::string>("startedAt"));
  out.updated_at = OSTREL_TRY(r.required<std::string>("updatedAt"));
  OSTREL_TRY(r.finish());
  if (identity) {
    auto parsed = process_identity::read_process_identity(*identity);
    if (parsed) out.process_identity = std::move(parsed).value();
    else if (out.record_version != "v1") return fail(std::move(parsed).error());
  }
  return out;
}

json::Value run_record_json(const WorkbenchRunRecord &r) {
  json::Value out = json::Value::object();
  out["recordVersion"] = r.record_version;
  out["workbenchId"] = r.workbench_id;
  out["workbenchCode"] = r.workbench_code;
  out["version"] = r.version;
  out["pid"] = r.pid;
  out["host"] = r.host;
  out["port"] = r.port;
  out["baseUrl"] = r.base_url;
  out["packageDir"] = r.package_dir;
  out["entrypoint"] = r.entrypoint;
  out["processIdentity"] =
      r.process_identity ? process_identity::process_identity_json(*r.process_identity) : json::Value();
  out["startedAt"] = r.started_at;
  out["updatedAt"] = r.updated_at;
  return out;
}

Status validate_run_record(const WorkbenchRunRecord &r) {
  if (r.record_version != "v2" && r.record_version != "v1")
    return fail("unsupported Workbench run record version " + r.record_version);
  OSTREL_TRY(validate_package_segment(r.workbench_id, "run.workbenchId"));
  OSTREL_TRY(validate_package_segment(r.workbench_code, "run.workbenchCode"));
  OSTREL_TRY(validate_package_segment(r.version, "run.version"));
  OSTREL_TRY(validate_relative_package_path(r.entrypoint, "run.entrypoint"));
  if (r.pid == 0) return fail("run.pid must be non-zero");
  if (r.host != "127.0.0.1") return fail("run.host must be 127.0.0.1");
  if (r.port == 0) return fail("run.port must be non-zero");
  if (r.base_url != "http://127.0.0.1:" + std::to_string(r.port))
    return fail("run.baseUrl must match host and port");
  if (trim_text(r.package_dir).empty()) return fail("run.packageDir is required");
  if (r.record_version == "v2") {
    if (!r.process_identity) return fail("run.processIdentity is required for v2 records");
    OSTREL_TRY(process_identity::validate(*r.process_identity));
  }
  return ok();
}

Result<std::optional<WorkbenchRunRecord>> read_run_record(const fs::path &root,
                                                          std::string_view workbench_id) {
  auto path = run_record_path(root, workbench_id);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::optional<WorkbenchRunRecord>();
  auto text = read_file_text(path);
  if (!text) return fail("failed to read " + path.string() + ": " + text.error());
  auto record = json::parse_with(*text, read_run_record_value);
  if (!record) return fail("failed to parse " + path.string() + ": " + record.error());
  OSTREL_TRY(validate_run_record(*record));
  return std::optional<WorkbenchRunRecord>(std::move(record).value());
}

Status write_run_record(const fs::path &root, const WorkbenchRunRecord &record) {
  OSTREL_TRY(validate_run_record(record));
  return write_state_file(run_record_path(root, record.workbench_id), run_record_json(record));
}

Status remove_run_record_file(const fs::path &path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return ok();
  return fail("failed to remove " + path.string() + ": " + support::errno_text(errno));
}

Status clear_run_record(const fs::path &root, std::string_view workbench_id) {
  return remove_run_record_file(run_record_path(root, workbench_id));
}

bool process_alive(pid_t pid) {
  // The probe of `kill -0`: a process of another user counts as not alive.
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0;
}

bool signal_process(pid_t pid, std::string_view signal_name, bool group) {
  int signal = 0;
  if (signal_name == "TERM") signal = SIGTERM;
  else if (signal_name == "KILL") signal = SIGKILL;
  else return false;
  auto sent = group ? platform::signal_group(pid, signal) : platform::send_signal(pid, signal);
  return sent.ok();
}

void push_unique_path(std::vector<fs::path> &paths, const fs::path &path) {
  auto normal = [](const fs::path &p) {
    fs::path out;
    for (const auto &part : p)
      if (!part.empty()) out /= part;
    return out;
  };
  auto wanted = normal(path);
  for (const auto &existing : paths)
    if (normal(existing) == wanted) return;
  paths.push_back(path);
}

}  // namespace ostrel::workbench_sidecar_installer
