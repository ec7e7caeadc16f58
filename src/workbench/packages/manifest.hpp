#pragma once
// The package manifest: how to run a Workbench package and what it publishes.
// It arrives in the install request and is kept in the package directory as
// package_manifest.json; every later reader reads it back from there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.hpp"
#include "support/result.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr const char *kManifestFileName = "package_manifest.json";

struct WorkbenchCliManifest {
  std::string source;
  std::string shim_name;
  bool operator==(const WorkbenchCliManifest &) const = default;
};

struct WorkbenchManagedSkillManifest {
  std::string source_dir;
  std::string target_name;
  std::optional<std::string> content_sha256;
  bool operator==(const WorkbenchManagedSkillManifest &) const = default;
};

struct WorkbenchPackageManifest {
  std::uint8_t schema_version = 0;
  std::string entrypoint;
  std::string host_env;
  std::string port_env;
  std::string health_path;
  std::string version_path;
  std::uint64_t startup_timeout_seconds = 0;
  std::optional<WorkbenchCliManifest> cli;
  std::vector<WorkbenchManagedSkillManifest> skills;
  bool operator==(const WorkbenchPackageManifest &) const = default;
};

// An object or the positional array of the fields in declared order.
Result<WorkbenchPackageManifest> read_manifest(const support::json::Value &value);
// Keys in declared order; `cli` only when present, `skills` only when not empty.
support::json::Value manifest_json(const WorkbenchPackageManifest &manifest);

Result<WorkbenchPackageManifest> validate_manifest(const WorkbenchPackageManifest &manifest);
Status validate_env_name(std::string_view value, std::string_view label);
Status validate_http_path(std::string_view value, std::string_view label);

Result<WorkbenchPackageManifest> read_manifest_file(const std::filesystem::path &package_dir);
Status write_manifest_file(const std::filesystem::path &package_dir,
                           const WorkbenchPackageManifest &manifest);

// Canonical path of the entrypoint, a regular file inside the package.
Result<std::filesystem::path> resolve_entrypoint(const std::filesystem::path &package_dir,
                                                 std::string_view entrypoint);
// Adds 0700 when the file has no execute bit at all.
Status ensure_executable(const std::filesystem::path &path);
// Canonical path of a manifest path inside the package (file or directory).
Result<std::filesystem::path> resolve_package_path(const std::filesystem::path &package_dir,
                                                   std::string_view relative_path,
                                                   std::string_view label);

// Whether `inner` lies at or below `root`, component by component.
bool path_within(const std::filesystem::path &inner, const std::filesystem::path &root);

}  // namespace ostrel::workbench_sidecar_installer

namespace ostrel::support::json {
template <>
struct Reader<workbench_sidecar_installer::WorkbenchPackageManifest> {
  static Result<workbench_sidecar_installer::WorkbenchPackageManifest> read(const Value &v) {
    return workbench_sidecar_installer::read_manifest(v);
  }
};
}  // namespace ostrel::support::json
