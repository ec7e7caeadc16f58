#pragma once
// Run records, workbenches/run/<workbenchId>.json under the runtime home: the
// sidecar a Workbench runs, where it listens and the identity of its process,
// kept across restarts of the host. Written and removed under the runtime
// store lock; read without it (the writer replaces the file whole).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/process_identity.hpp"
#include "support/json/json.hpp"
#include "support/result.hpp"

namespace ostrel::workbench_sidecar_installer {

struct WorkbenchRunRecord {
  std::string record_version;  // "v2" written, "v1" still read
  std::string workbench_id;
  std::string workbench_code;
  std::string version;
  std::uint32_t pid = 0;
  std::string host;
  std::uint16_t port = 0;
  std::string base_url;
  std::string package_dir;
  // The manifest's package-relative path; join with package_dir for the file.
  std::string entrypoint;
  std::optional<process_identity::ProcessIdentity> process_identity;
  std::string started_at;
  std::string updated_at;
  bool operator==(const WorkbenchRunRecord &) const = default;
};

std::filesystem::path run_record_path(const std::filesystem::path &root,
                                      std::string_view workbench_id);
Result<WorkbenchRunRecord> read_run_record_value(const support::json::Value &value);
// All thirteen keys; a missing identity is written null (only v1 lacks one).
support::json::Value run_record_json(const WorkbenchRunRecord &record);

Status validate_run_record(const WorkbenchRunRecord &record);
// None when there is no file.
Result<std::optional<WorkbenchRunRecord>> read_run_record(const std::filesystem::path &root,
                                                          std::string_view workbench_id);
// Validates, then writes atomically.
Status write_run_record(const std::filesystem::path &root, const WorkbenchRunRecord &record);
Status clear_run_record(const std::filesystem::path &root, std::string_view workbench_id);
// A missing file is success.
Status remove_run_record_file(const std::filesystem::path &path);

// Whether a process with this pid exists and may be signalled by us.
bool process_alive(pid_t pid);
// `signal_name` "TERM" or "KILL"; with `group` the pid's process group.
bool signal_process(pid_t pid, std::string_view signal_name, bool group);

// Appends `path` unless a component-wise equal path is already listed.
void push_unique_path(std::vector<std::filesystem::path> &paths, const std::filesystem::path &path);

}  // namespace ostrel::workbench_sidecar_installer
