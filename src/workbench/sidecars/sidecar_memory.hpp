#pragma once
// The memory service's address handed to a sidecar, from the local server's
// service configuration. Never fails a start: anything wrong gives "".

#include <string>

#include "server/server_host.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr std::chrono::milliseconds kServiceConfigTimeout{8000};

std::string sidecar_memory_base_url(const veltan_server::ServerHost &host, const std::string &account_id);

}  // namespace ostrel::workbench_sidecar_installer
