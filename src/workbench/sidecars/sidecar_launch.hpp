#pragma once
// Everything a sidecar is given: its working directory, standard streams,
// environment, and the connector resource directory that environment names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/result.hpp"
#include "workbench/packages/manifest.hpp"
#include "workbench/packages/request_checks.hpp"

namespace ostrel::shell {
class App;
}
namespace ostrel::runtime_control_store {
class RuntimeControlStore;
}

namespace ostrel::workbench_sidecar_installer {

// The explicit directory's "resources" and itself, then per base directory
// the runtime's sidecar resources for the target triple and base/resources.
std::vector<std::filesystem::path> connector_resource_candidates(
    const std::optional<std::filesystem::path> &explicit_dir,
    const std::vector<std::filesystem::path> &base_dirs, std::string_view target_triple);

// The shell's resource directory, the bundle's Contents/Resources three
// levels above the executable, the executable's directory; each once.
std::vector<std::filesystem::path> connector_base_dirs(
    const std::optional<std::filesystem::path> &shell_resource_dir,
    const std::optional<std::filesystem::path> &executable);

// The first candidate that is a directory.
Result<std::filesystem::path> resolve_connector_resource_dir(
    const std::optional<std::filesystem::path> &explicit_dir,
    const std::vector<std::filesystem::path> &base_dirs, std::string_view target_triple);
Result<std::filesystem::path> resolve_connector_resource_dir(
    shell::App &app, const runtime_control_store::RuntimeControlStore &store);

struct SidecarEnvironment {
  std::filesystem::path package_dir;
  std::uint16_t port = 0;
  std::filesystem::path runtime_home;
  std::filesystem::path data_home;
  std::filesystem::path avatar_log_dir;
  std::filesystem::path connector_resource_dir;
  std::string service_base_url;
  std::string memory_base_url;  // empty when unavailable
};

// Working directory, the environment entries over the inherited ones, and
// null standard streams. The device-session entries stay removed.
void configure_workbench_sidecar_command(platform::SpawnOptions &command,
                                         const WorkbenchPackageManifest &manifest,
                                         const SidecarEnvironment &launch,
                                         const SidecarStartContext &context);

// With a device session: its id and the auth store path in the data home.
void add_device_session_env(platform::SpawnOptions &command, const std::filesystem::path &data_home,
                            const SidecarStartContext &context);

}  // namespace ostrel::workbench_sidecar_installer
