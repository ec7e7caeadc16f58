#pragma once
// The atomic writer of the Workbench state files (registry, run records,
// markers): parent created, two-space JSON and a line feed into
// ".<name>.<pid>.tmp" beside the target, synced, mode 0600, renamed over it.

#include <filesystem>

#include "support/json/json.hpp"
#include "support/result.hpp"

namespace ostrel::workbench_sidecar_installer {

// Keys in the value's own order.
Status write_state_file(const std::filesystem::path &target, const support::json::Value &value);
// Any JSON value with the keys of its objects sorted (the markers).
Status write_json_atomic(const std::filesystem::path &target, const support::json::Value &value);

}  // namespace ostrel::workbench_sidecar_installer
