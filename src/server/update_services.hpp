#pragma once
// Stopping the running local servers around an update install or a proxy
// change, and bringing them back afterwards: prepare, stop, then recover.
// All three block (HTTP calls, waits); run them on the blocking pool.

#include <sys/types.h>

#include <filesystem>
#include <vector>

#include "server/bootstrap.hpp"
#include "server/connection.hpp"
#include "server/process_identity.hpp"
#include "server/server_host.hpp"
#include "server/server_processes.hpp"
#include "support/result.hpp"

namespace ostrel::update_services {

using veltan_server::RecordedProcess;

struct PreparedServer {
  veltan_server::BootstrapConnection connection;
  std::vector<RecordedProcess> processes;
};

class UpdateServices {
 public:
  // Finds the servers running for the profiles of the server home and checks
  // that each is who its connection.json says and has no active session.
  // A recorded pid counts as the record's process only while it is the
  // process recorded at its bootstrap (start marker and executable); where
  // nothing was recorded, only while it runs the packaged server program.
  // Changes nothing. Errors: "update_server_unavailable",
  // "update_server_identity_unverified", "update_server_busy".
  static Result<UpdateServices> prepare(const veltan_server::ServerHost &host);

  // Asks each server to shut down, then waits (15 s in all) until its
  // processes have ended. Error: "update_server_stop_failed".
  Status stop() const;

  // Bootstraps each server again, in order, and requires it ready; stops at
  // the first failure. Error: "update_server_recovery_failed".
  Status recover() const;

  const std::vector<PreparedServer> &servers() const { return servers_; }

 private:
  std::vector<PreparedServer> servers_;
  veltan_server::ServerResources resources_;
  std::filesystem::path home_;
  veltan_server::BootstrapSettings settings_;
};

}  // namespace ostrel::update_services
