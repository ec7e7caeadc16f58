#pragma once
// Stopping the processes named by run records, possibly written by an
// earlier run of the host: signalled only while their identity matches.

#include <filesystem>
#include <string>

#include "server/process_identity.hpp"
#include "support/result.hpp"
#include "workbench/packages/run_record.hpp"

namespace ostrel::workbench_sidecar_installer {

// Whether the record's pid still runs the recorded sidecar.
Result<process_identity::Match> recorded_workbench_process_match(const WorkbenchRunRecord &record);

Status stop_recorded_workbench(const std::filesystem::path &root, const std::string &workbench_id,
                               const std::string &reason);

// Stops what runs from one copy of a Workbench's package, before the copy is
// retired: the recorded sidecar when its record names the copy, and every
// sidecar of the runtime home whose executable or working directory lies in
// it, with all they started.
Status stop_copy_processes(const std::filesystem::path &root, std::string_view workbench_id,
                           const std::filesystem::path &copy);

// Every run record under <root>/workbenches/run, in listing order. Every
// record is tried; the errors are joined with "; ".
Status stop_all_recorded_workbenches(const std::filesystem::path &root, const std::string &reason);

}  // namespace ostrel::workbench_sidecar_installer
