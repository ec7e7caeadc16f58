#pragma once
// Ending Workbench sidecar processes: TERM, up to 3 s, KILL, up to 3 s, then
// the descendants collected before the first signal, among them what the
// sidecar started outside its process group and tree (sidecar_leftovers).
// A sidecar's group is signalled even once its leader has exited, while the
// leader is unreaped and the group id still its own. A process this host did
// not spawn in this run is signalled only while its identity still matches.
// Everything here blocks (up to about 7 s): call it from blocking work, and
// never while holding the sidecar state lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "server/process_identity.hpp"
#include "support/result.hpp"
#include "workbench/sidecars/sidecar_handle.hpp"
#include "workbench/sidecars/sidecar_leftovers.hpp"

namespace ostrel::workbench_sidecar_installer {

// How long each of the two waits of a stop lasts, and the poll interval.
inline constexpr std::chrono::milliseconds kStopWait{3000};
inline constexpr std::chrono::milliseconds kStopPoll{100};

Status stop_workbench_process(WorkbenchProcessHandle &child, const std::string &reason);
Result<bool> wait_child_exit(WorkbenchProcessHandle &child, const std::string &reason);

// A process the host does not hold; the identity is checked before every
// signal. With a tag, what the process left elsewhere goes too, also when
// the process itself is already gone.
Status stop_unmanaged_process(std::uint32_t pid, const std::string &reason, bool group,
                              const process_identity::ProcessIdentity &identity,
                              const std::optional<SidecarTag> &tag = std::nullopt);
Result<bool> wait_recorded_exit(std::uint32_t pid, const process_identity::ProcessIdentity &identity);

// Every process running `entrypoint` other than this host and `recorded_pid`,
// one at a time (never a group).
Status stop_unrecorded_workbench_processes(const std::filesystem::path &entrypoint,
                                           const std::string &workbench_id,
                                           std::optional<std::uint32_t> recorded_pid);

}  // namespace ostrel::workbench_sidecar_installer
