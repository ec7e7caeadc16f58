#pragma once
// Making a successful install or ensure durable: the run record of the new
// sidecar, then its registry item, then the retirement of old versions.
// Callers hold the runtime store lock and stop the sidecar on failure.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "server/process_identity.hpp"
#include "support/result.hpp"
#include "workbench/packages/managed_records.hpp"

namespace ostrel::workbench_sidecar_installer {

// One started sidecar, as its run record names it.
struct SidecarRun {
  std::string workbench_id;
  std::string workbench_code;
  std::string version;
  std::filesystem::path package_dir;
  std::string entrypoint;  // the manifest's package-relative path
  std::string base_url;
  std::uint32_t pid = 0;
};

// A started sidecar and what its registry item records.
struct InstallSuccess : SidecarRun {
  std::string platform;
  std::string arch;
  std::vector<WorkbenchManagedSkillRecord> managed_skills;
  std::optional<WorkbenchManagedCliRecord> managed_cli;
  std::optional<std::string> package_sha256;
  std::optional<std::uint64_t> package_size_bytes;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> icon_url;
  std::optional<std::string> sync_state;
  std::optional<std::string> sync_error;
};

// The port of "http://127.0.0.1:<port>", else the loopback error.
Result<std::uint16_t> loopback_port(const std::string &base_url);

// Writes the "v2" run record of a sidecar with the identity of its process:
// the start writes it as soon as the process is spawned (so a host killed
// during the health wait leaves it findable), the commit again once the
// sidecar is ready.
Status record_sidecar_run(const std::filesystem::path &root, const SidecarRun &run,
                          process_identity::ProcessInspector &inspector =
                              process_identity::ProcessInspector::system());

Status persist_install_success(const std::filesystem::path &root, const InstallSuccess &install,
                               process_identity::ProcessInspector &inspector =
                                   process_identity::ProcessInspector::system());

}  // namespace ostrel::workbench_sidecar_installer
