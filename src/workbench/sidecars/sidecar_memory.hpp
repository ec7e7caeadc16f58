#pragma once
// The memory service's address handed to a sidecar, from the local server's
// service configuration. Never fails a start: anything wrong gives "".

#include <string>

#include "server/server_host.hpp"
#include "shell/task.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr std::chrono::milliseconds kServiceConfigTimeout{8000};

// A task: it waits for LIFECYCLE_LOCK (the bootstrap) without a thread.
shell::Task<std::string> sidecar_memory_base_url(veltan_server::ServerHost host,
                                                 std::string account_id);

}  // namespace ostrel::workbench_sidecar_installer
