#pragma once
// The installed Workbenches as the web interface sees them: the registry's
// items, or when the registry is empty the packages found on disk; and the
// sync state the web interface reports back.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_target.hpp"
#include "support/json/json.hpp"
#include "support/result.hpp"
#include "workbench/packages/registry.hpp"
#include "workbench/packages/requests.hpp"

namespace ostrel::workbench_sidecar_installer {

// One item per Workbench found under workbenches/packages (the most recently
// modified version), sorted by id. `target` gives platform and arch.
Result<std::vector<WorkbenchInstallRecord>> discover_installed_packages(
    const std::filesystem::path &root, const platform::HostTarget &target);
// The registry's items, or the discovered packages when it has none.
Result<std::vector<WorkbenchInstallRecord>> startup_install_records(
    const std::filesystem::path &root, const platform::HostTarget &target);
Result<std::optional<WorkbenchInstallRecord>> find_install_record(
    const std::filesystem::path &root, std::string_view workbench_id,
    const platform::HostTarget &target);

// packageDir is a directory and manifestPath a regular file.
bool package_usable(const WorkbenchInstallRecord &record);
// The WorkbenchInstalledView object.
support::json::Value installed_view(const WorkbenchInstallRecord &record);

// {items, total} of the runtime home at `root` (no lock taken).
Result<support::json::Value> list_installed(const std::filesystem::path &root,
                                            const platform::HostTarget &target);
// Sets an item's sync state under the runtime store lock; the changed view.
Result<support::json::Value> mark_sync_state(const std::filesystem::path &root,
                                             const WorkbenchSyncStateRequest &request,
                                             const platform::HostTarget &target);

// The command bodies, on the runtime home of the environment and this host.
Result<support::json::Value> list_installed_workbenches();
Result<support::json::Value> mark_workbench_sync_state(const WorkbenchSyncStateRequest &request);

}  // namespace ostrel::workbench_sidecar_installer
