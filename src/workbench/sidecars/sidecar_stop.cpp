/*
 * Stops a sidecar either through the handle of a child this host holds, or by pid plus a captured
 * identity for a process it does not hold. Both paths gather the descendants before the first
 * signal, since children of a dead parent are reparented and drop out of its process tree. After
 * that come TERM, a wait, KILL and a second wait. Once the descendants are collected, each return
 * goes through finish, so they are stopped even when stopping the sidecar itself failed.
 */
#include "workbench/sidecars/sidecar_stop.hpp"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "support/log.hpp"
#include "workbench/sidecars/sidecar_process_tree.hpp"
#include "workbench/packages/run_record.hpp"
#include "workbench/sidecars/sidecar_processes.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

using process_identity::Match;
using Clock = std::chrono::steady_clock;

// An earlier error wins over the descendants' result.
Status finish(Status result, const std::vector<owned_process_tree::Descendant> &descendants) {
  // Runs before the result is looked at, so an earlier failure does not leave the descendants
  // running.
  auto rest = owned_process_tree::stop_descendants(descendants);
  if (!result) return result;
  return rest;
}

// The same for a managed child, and then its group once more if the leader
// has exited: unreaped, it still holds the group's id, so KILL reaches only
// what joined the group after the collection.
Status finish_managed(WorkbenchProcessHandle &child, Status result,
                      const std::vector<owned_process_tree::Descendant> &descendants) {
  auto status = finish(std::move(result), descendants);
  if (auto exited = child.has_exited(); exited && *exited) (void)child.signal_group(SIGKILL);
  return status;
}

// The leader has exited; what it left in its group, or anywhere with its
// tag, is stopped before the leader is reaped. Nothing left, nothing sent.
Status stop_left_behind(WorkbenchProcessHandle &child, const std::string &reason) {
  const auto pid = child.pid();
  // The pid doubles as the group id here, so members of the leader's group are found along with
  // tagged processes.
  auto left = OSTREL_TRY(sidecar_leftovers(child.tag(), static_cast<pid_t>(pid)));
  if (left.empty()) return ok();
  log::info(kLogTarget, "stopping what exited Workbench Sidecar pid={} left running {}", pid, reason);
  (void)child.signal_group(SIGTERM);
  return finish_managed(child, ok(), left);
}

// Both waits together: 2 * 3000 ms / 1000 gives "6s", so the text follows kStopWait.
std::string not_exited_text(std::uint32_t pid, const std::string &reason) {
  return fmt::format("Workbench Sidecar pid={} did not exit within {}s {}", pid,
                     2 * kStopWait.count() / 1000, reason);
}

// An identity that cannot be read counts as not the same, so no signal goes to a pid whose owner
// is unconfirmed.
bool still_recorded(Result<Match> match) { return match && *match == Match::same; }

}  // namespace

// True means exited, false means the time ran out and the caller may escalate; an error means the
// child could not be inspected.
Result<bool> wait_child_exit(WorkbenchProcessHandle &child, const std::string &reason) {
  const auto deadline = Clock::now() + kStopWait;
  for (;;) {
    auto exited = child.has_exited();
    if (!exited)
      return fail(fmt::format("failed to inspect Workbench Sidecar pid={}: {}", child.pid(), exited.error()));
    if (*exited) {
      log::info(kLogTarget, "stopped Workbench Sidecar pid={} {}", child.pid(), reason);
      return true;
    }
    const auto now = Clock::now();
    // Tested after the exit check, so a child that ends during the last sleep still counts as
    // stopped.
    if (now >= deadline) return false;
    // Sleeps like a poll, but wakes at the exit.
    auto step = std::min<Clock::duration>(kStopPoll, deadline - now);
    // With 40 ms left the step is 40 ms, not 100. Under 1 ms the cast gives 0, and the loop
    // repeats until the deadline passes.
    if (auto waited = child.wait_exit_for(std::chrono::duration_cast<std::chrono::milliseconds>(step)); !waited)
      return fail(fmt::format("failed to inspect Workbench Sidecar pid={}: {}", child.pid(), waited.error()));
  }
}

Status stop_workbench_process(WorkbenchProcessHandle &child, const std::string &reason) {
  const auto pid = child.pid();
  auto exited = child.has_exited();
  if (!exited) return fail("failed to inspect Workbench child: " + exited.error());
  if (*exited) return stop_left_behind(child, reason);

  // A failure in either lookup returns before anything was signalled, so the sidecar keeps
  // running.
  auto elsewhere = OSTREL_TRY(sidecar_leftovers(child.tag()));
  auto descendants = OSTREL_TRY(owned_process_tree::collect_descendants(pid, std::nullopt, elsewhere));
  auto done = [&](Status result) { return finish_managed(child, std::move(result), descendants); };

  // The child may have ended during the collection. Its descendants are known by now and still
  // have to be stopped, hence done rather than a plain return.
  exited = child.has_exited();
  if (!exited)
    return done(fail(fmt::format("failed to inspect Workbench Sidecar pid={}: {}", pid, exited.error())));
  if (*exited) {
    log::info(kLogTarget, "Workbench Sidecar pid={} was already stopped {}", pid, reason);
    return done(ok());
  }

  // A failed signal is an error only while the pid is alive; otherwise control goes on to the
  // wait, which looks for the exit.
  if (!child.signal_group(SIGTERM) && process_alive(static_cast<pid_t>(pid)))
    return done(fail(fmt::format("failed to terminate Workbench Sidecar pid={} {}", pid, reason)));
  auto first = wait_child_exit(child, reason);
  if (!first) return done(fail(first.error()));
  if (*first) return done(ok());

  if (!child.signal_group(SIGKILL) && process_alive(static_cast<pid_t>(pid)))
    return done(fail(fmt::format("failed to force kill Workbench Sidecar pid={} {}", pid, reason)));
  auto second = wait_child_exit(child, reason);
  if (!second) return done(fail(second.error()));
  if (*second) return done(ok());
  return done(fail(not_exited_text(pid, reason)));
}

// Without a handle to wait on, the exit is seen by polling the identity. A pid reused by another
// process no longer matches and counts as exited.
Result<bool> wait_recorded_exit(std::uint32_t pid, const process_identity::ProcessIdentity &identity) {
  const auto deadline = Clock::now() + kStopWait;
  for (;;) {
    auto match = OSTREL_TRY(identity.matches(static_cast<pid_t>(pid)));
    if (match != Match::same) {
      log::info(kLogTarget, "stopped Workbench Sidecar pid={}", pid);
      return true;
    }
    if (Clock::now() >= deadline) return false;
    // Not shortened to the deadline: a check at 2.95 s sleeps until about 3.05 s, then matches
    // once more before giving up.
    std::this_thread::sleep_for(kStopPoll);
  }
}

Status stop_unmanaged_process(std::uint32_t pid, const std::string &reason, bool group,
                              const process_identity::ProcessIdentity &identity,
                              const std::optional<SidecarTag> &tag) {
  // Compared before anything else, so that a stale pid now owned by another program is not
  // signalled.
  auto match = OSTREL_TRY(identity.matches(static_cast<pid_t>(pid)));
  if (match != Match::same) {
    log::info(kLogTarget, "Workbench Sidecar pid={} was already stopped {}", pid, reason);
    return owned_process_tree::stop_descendants(OSTREL_TRY(sidecar_leftovers(tag)));
  }
  auto elsewhere = OSTREL_TRY(sidecar_leftovers(tag));
  auto descendants = OSTREL_TRY(owned_process_tree::collect_descendants(pid, identity, elsewhere));

  // A failed signal is no error once the process is no longer the recorded one.
  auto send = [&](std::string_view signal, const char *what) -> std::optional<Status> {
    // An empty optional tells the caller to go on and wait; a Status ends the stop with that
    // result.
    if (!still_recorded(identity.matches(static_cast<pid_t>(pid)))) return Status(ok());
    if (signal_process(static_cast<pid_t>(pid), signal, group) || !process_alive(static_cast<pid_t>(pid))) return std::nullopt;
    Status failed = fail(fmt::format("failed to {} Workbench Sidecar pid={} {}", what, pid, reason));
    // The pid may have changed hands since the failed signal, so the failure is reported only if
    // the identity still matches.
    auto recheck = identity.matches(static_cast<pid_t>(pid));
    if (!recheck) return Status(fail(recheck.error()));
    if (*recheck != Match::same) return Status(ok());
    return failed;
  };

  if (auto outcome = send("TERM", "terminate")) return finish(std::move(*outcome), descendants);
  auto first = wait_recorded_exit(pid, identity);
  if (!first) return finish(fail(first.error()), descendants);
  if (*first) return finish(ok(), descendants);

  // Unlike the check inside send, this one reports an unreadable identity as an error before KILL
  // is considered.
  auto recheck = identity.matches(static_cast<pid_t>(pid));
  if (!recheck) return finish(fail(recheck.error()), descendants);
  if (*recheck != Match::same) return finish(ok(), descendants);

  if (auto outcome = send("KILL", "force kill")) return finish(std::move(*outcome), descendants);
  auto second = wait_recorded_exit(pid, identity);
  if (!second) return finish(fail(second.error()), descendants);
  if (*second) return finish(ok(), descendants);
  return finish(fail(not_exited_text(pid, reason)), descendants);
}

Status stop_unrecorded_workbench_processes(const std::filesystem::path &entrypoint,
                                           const std::string &workbench_id,
                                           std::optional<std::uint32_t> recorded_pid) {
  const auto own_pid = static_cast<std::uint32_t>(::getpid());
  for (auto pid : OSTREL_TRY(list_processes(entrypoint))) {
    // Skipping the recorded pid leaves that process to the caller, which knows its run record.
    if (pid == own_pid || (recorded_pid && pid == *recorded_pid)) continue;
    auto identity = OSTREL_TRY(process_identity::capture(static_cast<pid_t>(pid)));
    if (!identity) continue;
    // The listing alone does not decide: the executable captured for the pid must also be the
    // entrypoint.
    if (!process_identity::same_executable(identity->executable, entrypoint.string())) continue;
    log::info(kLogTarget, "stopping unrecorded Workbench Sidecar workbench_id={} pid={}", workbench_id, pid);
    // Passing the captured identity protects a pid that is reused after the capture. The first
    // failure ends the loop, leaving later processes untouched.
    OSTREL_TRY(stop_unmanaged_process(pid, "before starting Workbench Sidecar", false, *identity));
  }
  return ok();
}

}  // namespace ostrel::workbench_sidecar_installer
