#include "workbench/sidecars/sidecar_launch.hpp"

#include <system_error>

#include "platform/host_target.hpp"
#include "product/build_variant.hpp"
#include "server/runtime_control_store.hpp"
#include "shell/app.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

bool same_path(const std::filesystem::path &a, const std::filesystem::path &b) {
  return a.lexically_normal() == b.lexically_normal();
}

void push_once(std::vector<std::filesystem::path> &list, const std::filesystem::path &path) {
  for (const auto &known : list)
    if (same_path(known, path)) return;
  list.push_back(path);
}

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

}  // namespace

std::vector<std::filesystem::path> connector_resource_candidates(
    const std::optional<std::filesystem::path> &explicit_dir,
    const std::vector<std::filesystem::path> &base_dirs, std::string_view target_triple) {
  std::vector<std::filesystem::path> candidates;
  if (explicit_dir) {
    candidates.push_back(*explicit_dir / "resources");
    candidates.push_back(*explicit_dir);
  }
  const std::string runtime_dir = "veltan-runtime-runtime-" + std::string(target_triple);
  for (const auto &base : base_dirs) {
    const auto sidecar = base / "binaries" / "sidecars" / runtime_dir;
    candidates.push_back(sidecar / "resources");
    candidates.push_back(sidecar);
    candidates.push_back(base / "resources");
  }
  return candidates;
}

std::vector<std::filesystem::path> connector_base_dirs(
    const std::optional<std::filesystem::path> &shell_resource_dir,
    const std::optional<std::filesystem::path> &executable) {
  std::vector<std::filesystem::path> bases;
  if (shell_resource_dir) push_once(bases, *shell_resource_dir);
  if (executable) {
    const auto exe_dir = executable->parent_path();
    push_once(bases, exe_dir.parent_path().parent_path() / "Contents" / "Resources");
    push_once(bases, exe_dir);
  }
  return bases;
}

Result<std::filesystem::path> resolve_connector_resource_dir(
    const std::optional<std::filesystem::path> &explicit_dir,
    const std::vector<std::filesystem::path> &base_dirs, std::string_view target_triple) {
  for (const auto &candidate : connector_resource_candidates(explicit_dir, base_dirs, target_triple)) {
    std::error_code error;
    if (std::filesystem::is_directory(candidate, error)) return candidate;
  }
  return fail("VELTAN_CONNECTOR_RESOURCE_DIR cannot be resolved from bundled " +
              build_variant::brand().display_name + " resources");
}

Result<std::filesystem::path> resolve_connector_resource_dir(
    shell::App &app, const runtime_control_store::RuntimeControlStore &store) {
  std::optional<std::filesystem::path> explicit_dir;
  if (auto record = store.read_endpoint(); record && record->has_value() &&
                                           (*record)->runtime_resource_dir)
    explicit_dir = *(*record)->runtime_resource_dir;
  std::optional<std::filesystem::path> resources;
  if (auto dir = app.paths().resource_dir(); dir) resources = *dir;
  return resolve_connector_resource_dir(explicit_dir, connector_base_dirs(resources, running_executable()),
                                        platform::host_target().target_triple);
}

void configure_workbench_sidecar_command(platform::SpawnOptions &command,
                                         const WorkbenchPackageManifest &manifest,
                                         const SidecarEnvironment &launch,
                                         const SidecarStartContext &context) {
  const std::string host = "127.0.0.1";
  const std::string port = std::to_string(launch.port);
  command.working_directory = launch.package_dir;
  auto &env = command.environment;
  env.set(manifest.host_env, host);
  env.set(manifest.port_env, port);
  env.set("VELTAN_SIDECAR_HOST", host);
  env.set("VELTAN_SIDECAR_PORT", port);
  env.set("VELTAN_SIDECAR_ACCOUNT_ID", context.account_id);
  env.remove("VELTAN_SIDECAR_AUTH_STORE_PATH");
  env.remove("VELTAN_SIDECAR_DEVICE_SESSION_ID");
  env.remove("VELTAN_SIDECAR_API_TOKEN");
  env.set("VELTAN_SIDECAR_USER_TOKEN", context.user_token);
  env.set("MEMORY_API_BASE_URL", launch.memory_base_url);
  env.set("MEMORY_IMPORT_GATEWAY_BASE_URL", launch.memory_base_url);
  env.set("VELTAN_SERVICE_BASE_URL", launch.service_base_url);
  env.set("VELTAN_HOME", launch.runtime_home.string());
  env.set("VELTAN_AVATAR_SERVER_ENVIRONMENT", "prod");
  env.set("VELTAN_AVATAR_SERVER_HOME", launch.data_home.string());
  env.set("VELTAN_AVATAR_LOG_DIR", launch.avatar_log_dir.string());
  env.set("VELTAN_CONNECTOR_RESOURCE_DIR", launch.connector_resource_dir.string());
  command.stdin_mode = platform::Stdio::null;
  command.stdout_mode = platform::Stdio::null;
  command.stderr_mode = platform::Stdio::null;
}

void add_device_session_env(platform::SpawnOptions &command, const std::filesystem::path &data_home,
                            const SidecarStartContext &context) {
  if (!context.device_session_id) return;
  command.environment.set("VELTAN_SIDECAR_AUTH_STORE_PATH", (data_home / "auth.json").string());
  command.environment.set("VELTAN_SIDECAR_DEVICE_SESSION_ID", *context.device_session_id);
}

}  // namespace ostrel::workbench_sidecar_installer
