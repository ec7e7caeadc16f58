#pragma once
// The identities of the processes a bootstrap reported, kept in the profile
// beside connection.json. A recorded pid alone cannot tell the server from
// whatever gets that pid once the server is gone; the identity taken when
// the host saw the server start can, across a step of the wall clock and a
// restart of the host (start markers are kept per boot).

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "server/connection.hpp"
#include "server/process_identity.hpp"
#include "support/result.hpp"

namespace ostrel::veltan_server {

inline constexpr std::string_view kServerProcessesFile = "server-processes.json";

struct RecordedProcess {
  pid_t pid = 0;
  process_identity::ProcessIdentity identity;
};

// The server's and the kernel's processes as they run now, written for the
// connection's server instance ({"instanceId", "processes": [{"pid",
// "identity"}]}, 0600). A process already gone is left out.
Status record_server_processes(const std::filesystem::path &profile_dir,
                               const BootstrapConnection &connection);

// What was recorded for this connection's server instance: nothing when the
// file is missing, unreadable, or names another instance.
std::vector<RecordedProcess> recorded_server_processes(const std::filesystem::path &profile_dir,
                                                       const BootstrapConnection &connection);

// The pids of a connection's processes: the server's, then the kernel's when it has its own.
std::vector<pid_t> connection_pids(const BootstrapConnection &connection);

}  // namespace ostrel::veltan_server
