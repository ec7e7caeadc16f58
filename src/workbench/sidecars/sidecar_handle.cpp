#include "workbench/sidecars/sidecar_handle.hpp"

#include <fmt/format.h>

namespace ostrel::workbench_sidecar_installer {

WorkbenchProcessHandle::WorkbenchProcessHandle(platform::Child child, std::string account_id,
                                               std::string base_url,
                                               std::string user_token_sha256,
                                               std::string version, std::optional<SidecarTag> tag)
    : child_(std::move(child)),
      pid_(static_cast<std::uint32_t>(child_.pid())),
      account_id_(std::move(account_id)),
      base_url_(std::move(base_url)),
      user_token_sha256_(std::move(user_token_sha256)),
      version_(std::move(version)),
      tag_(std::move(tag)) {}

Result<bool> WorkbenchProcessHandle::has_exited() {
  std::lock_guard lock(mutex_);
  return child_.exited();
}

Result<bool> WorkbenchProcessHandle::wait_exit_for(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  return child_.exited_within(timeout);
}

bool WorkbenchProcessHandle::signal_group(int signal) {
  std::lock_guard lock(mutex_);
  return child_.signal_group(signal).ok();
}

Result<bool> WorkbenchProcessHandle::is_running() {
  auto exited = has_exited();
  if (!exited) return fail(fmt::format("failed to inspect Workbench Sidecar pid={}: {}", pid_, exited.error()));
  return !*exited;
}

}  // namespace ostrel::workbench_sidecar_installer
