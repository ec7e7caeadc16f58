#include "workbench/sidecars/sidecar_leftovers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "platform/proc_stat.hpp"
#include "server/process_identity.hpp"
#include "support/log.hpp"
#include "workbench/sidecars/sidecar_handle.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHomeEntry = "VELTAN_HOME=";
constexpr std::string_view kPortEntry = "VELTAN_SIDECAR_PORT=";
constexpr std::size_t kMaxEnvironmentBytes = 1 << 20;

struct Seen {
  platform::ProcStat stat;
  std::optional<std::uint16_t> port;  // for the runtime home asked about
};

std::string proc_path(pid_t pid, const char *entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

// A process's environment; empty when it is another user's or gone.
std::string read_environment(pid_t pid) {
  int fd = ::open(proc_path(pid, "environ").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || bytes.size() + static_cast<std::size_t>(n) > kMaxEnvironmentBytes) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Without "." and ".." steps or a trailing separator.
fs::path normal(const fs::path &path) {
  auto out = path.lexically_normal();
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

bool same_home(std::string_view value, const fs::path &runtime_home) {
  const fs::path home(value);
  if (normal(home) == normal(runtime_home)) return true;
  std::error_code a, b;
  auto left = fs::canonical(home, a), right = fs::canonical(runtime_home, b);
  return !a && !b && left == right;
}

// Every live process but this one, with the port it carries for the home.
// Without a home, only the /proc stat of each.
std::vector<Seen> processes_of(const fs::path &runtime_home) {
  std::vector<Seen> seen;
  const pid_t self = ::getpid();
  for (pid_t pid : platform::list_pids()) {
    if (pid == self) continue;
    auto stat = platform::read_proc_stat(pid);
    if (!stat || stat->state == 'Z' || stat->state == 'X') continue;
    std::optional<std::uint16_t> port;
    if (!runtime_home.empty()) port = sidecar_port_in(read_environment(pid), runtime_home);
    seen.push_back({*stat, port});
  }
  return seen;
}

// The link's target without the " (deleted)" of a removed file.
std::optional<fs::path> link_of(pid_t pid, const char *entry) {
  std::error_code error;
  auto target = fs::read_symlink(proc_path(pid, entry), error);
  if (error) return std::nullopt;
  auto text = target.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return fs::path(text);
}

bool inside(const fs::path &path, const fs::path &dir) {
  const auto text = normal(path).string();
  const auto base = normal(dir).string();
  return text == base || text.starts_with(base.ends_with('/') ? base : base + "/");
}

// The pids of `roots` and of every process below them in `seen`.
std::set<pid_t> with_descendants(const std::vector<Seen> &seen, std::set<pid_t> roots) {
  std::multimap<pid_t, pid_t> children;
  for (const auto &s : seen) children.emplace(s.stat.ppid, s.stat.pid);
  std::vector<pid_t> pending(roots.begin(), roots.end());
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    auto [begin, end] = children.equal_range(parent);
    for (auto it = begin; it != end; ++it)
      if (roots.insert(it->second).second) pending.push_back(it->second);
  }
  return roots;
}

}  // namespace

std::optional<std::uint16_t> sidecar_port_in(std::string_view environment, const fs::path &runtime_home) {
  std::optional<std::string_view> home, port;
  while (!environment.empty()) {
    const auto end = environment.find('\0');
    const auto entry = environment.substr(0, end);
    environment.remove_prefix(end == std::string_view::npos ? environment.size() : end + 1);
    if (entry.starts_with(kHomeEntry)) home = entry.substr(kHomeEntry.size());
    if (entry.starts_with(kPortEntry)) port = entry.substr(kPortEntry.size());
  }
  if (!home || !port || home->empty() || !same_home(*home, runtime_home)) return std::nullopt;
  std::uint16_t value = 0;
  auto [ptr, error] = std::from_chars(port->data(), port->data() + port->size(), value);
  if (error != std::errc() || ptr != port->data() + port->size() || value == 0) return std::nullopt;
  return value;
}

Result<std::vector<owned_process_tree::Descendant>> sidecar_leftovers(const std::optional<SidecarTag> &tag,
                                                                     std::optional<pid_t> group) {
  if (!tag && !group) return std::vector<owned_process_tree::Descendant>();
  const auto seen = processes_of(tag ? tag->runtime_home : fs::path());
  std::set<pid_t> roots;
  for (const auto &s : seen)
    if ((tag && s.port == tag->port) || (group && s.stat.pgrp == *group)) roots.insert(s.stat.pid);
  std::vector<owned_process_tree::Descendant> found;
  for (pid_t pid : with_descendants(seen, std::move(roots))) {
    if (group && pid == *group) continue;  // the leader's own stop is its caller's
    auto marker = process_identity::process_start_marker(pid);
    if (!marker) return fail(fmt::format("failed to inspect Workbench Sidecar leftover pid={}: {}", pid, marker.error()));
    if (marker->has_value()) found.push_back({static_cast<std::uint32_t>(pid), **marker});
  }
  return found;
}

Result<std::vector<std::uint16_t>> sidecar_ports_running_from(const fs::path &runtime_home, const fs::path &dir) {
  std::error_code error;
  auto canonical = fs::canonical(dir, error);
  const fs::path base = error ? dir : canonical;
  std::set<std::uint16_t> ports;
  for (const auto &s : processes_of(runtime_home)) {
    if (!s.port || ports.contains(*s.port)) continue;
    auto exe = link_of(s.stat.pid, "exe");
    auto cwd = link_of(s.stat.pid, "cwd");
    if ((exe && inside(*exe, base)) || (cwd && inside(*cwd, base))) ports.insert(*s.port);
  }
  return std::vector<std::uint16_t>(ports.begin(), ports.end());
}

Status stop_sidecars_running_from(const fs::path &runtime_home, const fs::path &dir, const std::string &reason,
                                  std::optional<std::uint16_t> keep_port) {
  for (auto port : OSTREL_TRY(sidecar_ports_running_from(runtime_home, dir))) {
    if (keep_port && port == *keep_port) continue;
    auto leftovers = OSTREL_TRY(sidecar_leftovers(SidecarTag{runtime_home, port}));
    if (leftovers.empty()) continue;
    log::info(kLogTarget, "stopping unrecorded Workbench Sidecar processes port={} in {} {}", port, dir.string(),
              reason);
    OSTREL_TRY(owned_process_tree::stop_descendants(leftovers));
  }
  return ok();
}

}  // namespace ostrel::workbench_sidecar_installer
