#include "workbench/sidecars/sidecar_process_tree.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "support/log.hpp"
#include "workbench/sidecars/sidecar_handle.hpp"
#include "workbench/packages/run_record.hpp"
#include "workbench/sidecars/sidecar_processes.hpp"

namespace ostrel::owned_process_tree {
namespace {

namespace wb = workbench_sidecar_installer;
using process_identity::Match;
constexpr auto kDescendantWait = std::chrono::milliseconds(500);

// A zombie has ended: only its parent's wait is missing.
bool is_zombie(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state == 'Z' || state == 'X';
}

// Alive and still the process that was collected.
bool still_running(const Descendant &d) {
  auto marker = process_identity::process_start_marker(static_cast<pid_t>(d.pid));
  if (!marker || !marker->has_value() || **marker != d.start_marker) return false;
  return !is_zombie(d.pid);
}

Result<Match> root_match(std::uint32_t pid, const process_identity::ProcessIdentity &expected) {
  return expected.matches(static_cast<pid_t>(pid));
}

}  // namespace

std::vector<std::uint32_t> descendants_in_listing(std::string_view listing, std::uint32_t root) {
  std::multimap<std::uint32_t, std::uint32_t> children;
  std::istringstream lines{std::string(listing)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::uint32_t pid = 0, ppid = 0;
    if (fields >> pid >> ppid) children.emplace(ppid, pid);
  }
  std::vector<std::uint32_t> found;
  std::vector<std::uint32_t> pending{root};
  while (!pending.empty()) {
    const auto parent = pending.back();
    pending.pop_back();
    auto [begin, end] = children.equal_range(parent);
    for (auto it = begin; it != end; ++it) {
      if (it->second == root || it->second == parent) continue;
      found.push_back(it->second);
      pending.push_back(it->second);
    }
    if (found.size() > 100000) break;  // a cycle in a torn listing
  }
  return found;
}

Result<std::vector<Descendant>> collect_descendants(
    std::uint32_t pid, const std::optional<process_identity::ProcessIdentity> &expected,
    const std::vector<Descendant> &also) {
  std::vector<Descendant> descendants;
  auto with_also = [&] {
    for (const auto &extra : also) {
      const bool known = std::any_of(descendants.begin(), descendants.end(),
                                     [&](const Descendant &d) { return d.pid == extra.pid; });
      if (!known && extra.pid != pid) descendants.push_back(extra);
    }
    return descendants;
  };
  // A root that ended (a zombie, or reaped and its pid not yet reused) is no
  // other process: its stop may be racing this one. What it left is found by
  // its environment (`also`), or in a listing taken while it still ran.
  if (expected) {
    const auto before = OSTREL_TRY(root_match(pid, *expected));
    if (before == Match::gone) return with_also();
    if (before != Match::same)
      return fail(fmt::format("module root pid={} no longer matches its recorded identity", pid));
  }
  auto listing = wb::run_capture("/bin/ps", {"-axo", "pid=,ppid="});
  if (!listing) return fail(fmt::format("failed to list descendants of module root pid={}: {}", pid, listing.error()));
  for (auto child : descendants_in_listing(*listing, pid)) {
    auto marker = process_identity::process_start_marker(static_cast<pid_t>(child));
    if (marker && marker->has_value()) descendants.push_back({child, **marker});
  }
  if (expected && OSTREL_TRY(root_match(pid, *expected)) == Match::different)
    return fail(fmt::format("module root pid={} changed during descendant capture", pid));
  return with_also();
}

Status stop_descendants(const std::vector<Descendant> &descendants) {
  if (descendants.empty()) return ok();
  for (const auto &d : descendants)
    if (still_running(d)) wb::signal_process(static_cast<pid_t>(d.pid), "TERM", false);
  std::this_thread::sleep_for(kDescendantWait);
  bool any_left = false;
  for (const auto &d : descendants) {
    if (!still_running(d)) continue;
    any_left = true;
    wb::signal_process(static_cast<pid_t>(d.pid), "KILL", false);
  }
  if (!any_left) return ok();
  std::this_thread::sleep_for(kDescendantWait);
  for (const auto &d : descendants) {
    if (!still_running(d)) continue;
    log::warn(wb::kLogTarget, "module descendant pid={} remains alive", d.pid);
    return fail(fmt::format("module descendant pid={} remains alive", d.pid));
  }
  return ok();
}

}  // namespace ostrel::owned_process_tree
