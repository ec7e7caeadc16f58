#pragma once
// One sidecar process that this host started and supervises.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "support/result.hpp"
#include "workbench/sidecars/sidecar_leftovers.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr std::string_view kLogTarget = "app_lib::workbench_sidecar_installer";

class WorkbenchProcessHandle {
 public:
  // `tag` names what the sidecar starts (its runtime home and port); without
  // one only its group and its children are found at a stop.
  WorkbenchProcessHandle(platform::Child child, std::string account_id, std::string base_url,
                         std::string user_token_sha256, std::string version,
                         std::optional<SidecarTag> tag = std::nullopt);

  const std::string &account_id() const { return account_id_; }
  const std::string &base_url() const { return base_url_; }
  const std::string &user_token_sha256() const { return user_token_sha256_; }
  const std::string &version() const { return version_; }
  std::uint32_t pid() const { return pid_; }
  const std::optional<SidecarTag> &tag() const { return tag_; }

  // Whether the child still runs, asked without waiting.
  Result<bool> is_running();

  // The child's non-blocking exit query: true once it has exited, false
  // while it runs. An exited child stays unreaped until the handle goes, so
  // the group it led keeps its id and can still be signalled at its stop.
  Result<bool> has_exited();
  // Waits at most `timeout` for the exit: true once it has exited.
  Result<bool> wait_exit_for(std::chrono::milliseconds timeout);
  // Signals the process group the child leads, its leader exited or not.
  bool signal_group(int signal);

 private:
  std::mutex mutex_;  // the child is not for concurrent use
  platform::Child child_;
  std::uint32_t pid_;
  std::string account_id_, base_url_, user_token_sha256_, version_;
  std::optional<SidecarTag> tag_;
};

}  // namespace ostrel::workbench_sidecar_installer
