#pragma once
// The descendants of a process the host started, so that a stop can end what
// the process left behind (children in other process groups, or reparented
// once the root died). Each descendant is remembered with its start marker,
// so a pid that is reused meanwhile is never signalled.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/process_identity.hpp"
#include "support/result.hpp"

namespace ostrel::owned_process_tree {

struct Descendant {
  std::uint32_t pid = 0;
  std::string start_marker;
};

// Every process below `pid` in one /bin/ps listing, and with `also` (the
// processes a sidecar left elsewhere, taken just before) those not already
// among them. With an expected identity, the root must match it before and
// after the listing, or have ended.
Result<std::vector<Descendant>> collect_descendants(
    std::uint32_t pid, const std::optional<process_identity::ProcessIdentity> &expected,
    const std::vector<Descendant> &also = {});

// TERM to each, 500 ms, KILL to those still alive, 500 ms.
Status stop_descendants(const std::vector<Descendant> &descendants);

// The pids below `root` in "pid ppid" lines, parents before children.
std::vector<std::uint32_t> descendants_in_listing(std::string_view listing, std::uint32_t root);

}  // namespace ostrel::owned_process_tree
