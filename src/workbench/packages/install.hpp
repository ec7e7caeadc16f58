#pragma once
// The install pipeline: download and verify the package, unpack it into
// staging with the request's manifest, move it into place, start its sidecar,
// publish its shim and Skills, record it, refresh the runtime's Skill catalog.
// Starting, stopping, publishing and the catalog refresh belong to the running
// half of the subsystem and come in as InstallServices.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_target.hpp"
#include "shell/task.hpp"
#include "support/json/json.hpp"
#include "support/result.hpp"
#include "workbench/packages/download.hpp"
#include "workbench/packages/managed_records.hpp"
#include "workbench/packages/manifest.hpp"
#include "workbench/packages/request_checks.hpp"
#include "workbench/packages/requests.hpp"
#include "workbench/packages/set_aside.hpp"

namespace ostrel::workbench_sidecar_installer {

struct SidecarLaunch {
  std::string workbench_id;
  std::string workbench_code;
  std::string version;
  std::filesystem::path package_dir;
  std::filesystem::path entrypoint;  // canonical, executable
  std::filesystem::path runtime_home;
  std::filesystem::path connector_resource_dir;
  WorkbenchPackageManifest manifest;
  SidecarStartContext context;
};

struct StartedSidecar {
  std::string base_url;
  std::uint32_t pid = 0;
};

struct PublishedAssets {
  std::optional<WorkbenchManagedCliRecord> cli;
  std::vector<WorkbenchManagedSkillRecord> skills;
};

struct SkillCatalogRefresh {
  std::string status;  // "synced" or "failed"
  std::optional<std::string> error;
  std::string updated_at;
};

// The answer of install (and of ensure, repair and restart).
struct WorkbenchSidecarResult {
  std::string workbench_id;
  std::string workbench_code;
  std::string version;
  std::string platform;
  std::string arch;
  std::string base_url;
  std::string package_dir;
  std::optional<WorkbenchManagedCliRecord> managed_cli;
  std::vector<WorkbenchManagedSkillRecord> managed_skills;
  std::optional<SkillCatalogRefresh> skill_catalog_refresh;
  std::uint32_t pid = 0;
};
support::json::Value sidecar_result_json(const WorkbenchSidecarResult &result);

struct InstallServices {
  platform::HostTarget target;
  DownloadSettings download;
  // Stops the managed sidecar of a Workbench and its recorded process.
  std::function<Status(const std::filesystem::path &root, const std::string &workbench_id,
                       const std::string &reason)>
      stop_managed;
  // Stops what runs from a copy of a package before the copy is retired.
  StopCopyProcesses stop_copy_processes;
  std::function<Result<std::filesystem::path>(const std::filesystem::path &root)> resolve_connector_resource_dir;
  // A task: the start waits for the memory lookup.
  std::function<shell::Task<Result<StartedSidecar>>(const SidecarLaunch &launch)> start_sidecar;
  std::function<Result<PublishedAssets>(const std::filesystem::path &root, const std::string &workbench_id,
                                        const std::string &version, const std::filesystem::path &package_dir,
                                        const WorkbenchPackageManifest &manifest)>
      publish_assets;
  // None when no refresh was attempted.
  std::function<std::optional<SkillCatalogRefresh>(const std::filesystem::path &root, bool skills_published)>
      refresh_skill_catalog;
};

// This host's services: the running half's steps where this build has them.
InstallServices default_install_services();

// A task of blocking steps (shell::on_blocking_pool); the arguments must
// outlive it.
shell::Task<Result<WorkbenchSidecarResult>> install_package(
    const std::filesystem::path &root, const WorkbenchSidecarInstallRequest &request,
    const ValidatedSidecarAuthContext &context, const InstallServices &services);

}  // namespace ostrel::workbench_sidecar_installer
