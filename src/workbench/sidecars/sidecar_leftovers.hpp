#pragma once
// What a sidecar leaves running, wherever it went. A sidecar's environment
// names the runtime home and its port (VELTAN_HOME, VELTAN_SIDECAR_PORT),
// and whatever it starts inherits both: in its process group or out of it,
// its child or reparented once its parent died, also after the host that
// started it was killed. Since the host never hands a port that a known
// sidecar had to another sidecar (see start), the pair names one sidecar's
// processes. Each is taken with its start marker, so a pid reused meanwhile
// is never signalled.
//
// Everything here reads /proc and blocks; call it from blocking work.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "workbench/sidecars/sidecar_process_tree.hpp"

namespace ostrel::workbench_sidecar_installer {

struct SidecarTag {
  std::filesystem::path runtime_home;
  std::uint16_t port = 0;
};

// The port that a process environment (NUL-separated entries, as in
// /proc/<pid>/environ) names for `runtime_home`; none unless it names that
// home and a port.
std::optional<std::uint16_t> sidecar_port_in(std::string_view environment,
                                             const std::filesystem::path &runtime_home);

// The live processes, other than this host and the leader of `group`, that
// carry `tag` or belong to the process group `group` (given for a leader
// that has exited but is not reaped, so the group id is still its own), with
// every process below them.
Result<std::vector<owned_process_tree::Descendant>> sidecar_leftovers(
    const std::optional<SidecarTag> &tag, std::optional<pid_t> group = std::nullopt);

// The ports of the sidecars of `runtime_home` that run from `dir` (their
// executable or working directory lies inside it), in no order.
Result<std::vector<std::uint16_t>> sidecar_ports_running_from(const std::filesystem::path &runtime_home,
                                                              const std::filesystem::path &dir);

// Stops every sidecar of `runtime_home` that runs from `dir`, with all it
// left, except the one on `keep_port`.
Status stop_sidecars_running_from(const std::filesystem::path &runtime_home, const std::filesystem::path &dir,
                                  const std::string &reason, std::optional<std::uint16_t> keep_port);

}  // namespace ostrel::workbench_sidecar_installer
