#include "workbench/sidecar_supervision.hpp"

#include <fmt/format.h>

#include "server/runtime_control_store.hpp"
#include "support/log.hpp"
#include "workbench/run_record.hpp"
#include "workbench/sidecar_handle.hpp"
#include "workbench/sidecar_recorded_stop.hpp"
#include "workbench/sidecar_stop.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

using HandlePtr = std::shared_ptr<WorkbenchProcessHandle>;

HandlePtr take(std::map<std::string, HandlePtr> &map, const std::string &workbench_id) {
  auto it = map.find(workbench_id);
  if (it == map.end()) return nullptr;
  auto handle = std::move(it->second);
  map.erase(it);
  return handle;
}

Status remove_record_of(const std::filesystem::path &root, const std::string &workbench_id) {
  return remove_run_record_file(run_record_path(root, workbench_id));
}

std::string join_errors(const std::vector<std::string> &errors) {
  std::string joined;
  for (const auto &error : errors) {
    if (!joined.empty()) joined += "; ";
    joined += error;
  }
  return joined;
}

}  // namespace

Status stop_managed_workbench(WorkbenchSidecarState &state, const std::filesystem::path &root,
                              const std::string &workbench_id, const std::string &reason) {
  HandlePtr handle;
  {
    auto map = state.sidecars.lock();
    if (!map) return fail(kSidecarStatePoisoned);
    handle = take(*map, workbench_id);
  }
  if (handle) {
    if (auto stopped = stop_workbench_process(*handle, reason); !stopped) {
      auto map = state.sidecars.lock();
      if (!map) return fail(kSidecarStatePoisoned);
      // Kept so the user can retry; a handle started meanwhile is released.
      (*map)[workbench_id] = std::move(handle);
      return stopped;
    }
  }
  return stop_recorded_workbench(root, workbench_id, reason);
}

Result<std::optional<ManagedProcessInspection>> inspect_managed_process(
    WorkbenchSidecarState &state, const std::string &workbench_id) {
  HandlePtr exited;
  ManagedProcessInspection inspection;
  {
    auto map = state.sidecars.lock();
    if (!map) return fail(kSidecarStatePoisoned);
    auto it = map->find(workbench_id);
    if (it == map->end()) return std::optional<ManagedProcessInspection>();
    auto &handle = *it->second;
    auto running = OSTREL_TRY(handle.is_running());
    inspection = {handle.base_url(), handle.version(), handle.pid(), running};
    if (running) return std::optional(inspection);
    exited = take(*map, workbench_id);
  }
  // The child has exited: this only reaps it.
  (void)stop_workbench_process(*exited, "after status inspection found exited process");
  return std::optional(inspection);
}

Result<std::optional<KeptSidecar>> ensure_managed_matches(
    WorkbenchSidecarState &state, const std::filesystem::path &root,
    const std::string &workbench_id, const std::string &version, const std::string &account_id,
    const std::string &user_token_sha256) {
  HandlePtr removed;
  {
    auto map = state.sidecars.lock();
    if (!map) return fail(kSidecarStatePoisoned);
    auto it = map->find(workbench_id);
    if (it != map->end()) {
      auto &handle = *it->second;
      auto running = OSTREL_TRY(handle.is_running());
      if (running && handle.version() == version && handle.account_id() == account_id &&
          handle.user_token_sha256() == user_token_sha256)
        return std::optional(KeptSidecar{handle.base_url(), handle.pid()});
      if (running)
        log::info(kLogTarget,
                  "stopping Workbench Sidecar workbench_id={} pid={} before version or auth context change",
                  workbench_id, handle.pid());
      else
        log::warn(kLogTarget, "clearing exited Workbench Sidecar workbench_id={} pid={}", workbench_id,
                  handle.pid());
      removed = take(*map, workbench_id);
    }
  }
  if (!removed) return std::optional<KeptSidecar>();
  OSTREL_TRY(stop_workbench_process(*removed, "before ensure restart"));
  OSTREL_TRY(remove_record_of(root, workbench_id));
  return std::optional<KeptSidecar>();
}

Status stop_all_workbench_sidecars(WorkbenchSidecarState &state,
                                   const std::optional<std::filesystem::path> &root) {
  std::map<std::string, HandlePtr> taken;
  {
    auto map = state.sidecars.lock();
    if (!map) return fail(kSidecarStatePoisoned);
    taken.swap(*map);
  }
  const std::string reason = "from manager stop";
  std::vector<std::string> errors;
  for (auto &[workbench_id, handle] : taken) {
    if (auto stopped = stop_workbench_process(*handle, reason); !stopped) {
      errors.push_back(stopped.error());
      continue;
    }
    if (!root) continue;
    if (auto removed = remove_record_of(*root, workbench_id); !removed) errors.push_back(removed.error());
  }
  if (root) {
    if (auto recorded = stop_all_recorded_workbenches(*root, reason); !recorded)
      errors.push_back(recorded.error());
  }
  if (!errors.empty()) return fail(join_errors(errors));
  return ok();
}

namespace {

std::optional<std::filesystem::path> root_from_env() {
  std::optional<std::filesystem::path> root;
  if (auto store = runtime_control_store::RuntimeControlStore::from_env(); store) root = store->root();
  return root;
}

}  // namespace

Status stop_all_workbench_sidecars(WorkbenchSidecarState &state) {
  return stop_all_workbench_sidecars(state, root_from_env());
}

Status stop_all_workbench_sidecars_on_exit(WorkbenchSidecarState &state,
                                           const std::optional<std::filesystem::path> &root) {
  // Before the drain: an insert that takes the lock after it sees the flag.
  state.exiting.store(true);
  return stop_all_workbench_sidecars(state, root);
}

Status stop_all_workbench_sidecars_on_exit(WorkbenchSidecarState &state) {
  return stop_all_workbench_sidecars_on_exit(state, root_from_env());
}

Status insert_managed_sidecar(WorkbenchSidecarState &state, const std::string &workbench_id,
                              HandlePtr handle) {
  HandlePtr replaced;
  const auto pid = handle->pid();
  const auto version = handle->version();
  {
    auto map = state.sidecars.lock();
    if (!map) return fail(kSidecarStatePoisoned);
    if (state.exiting.load()) return fail(kSidecarStartAtExit);
    replaced = take(*map, workbench_id);
    (*map)[workbench_id] = std::move(handle);
    log::info(kLogTarget, "started Workbench Sidecar workbench_id={} version={} pid={}", workbench_id,
              version, pid);
  }
  if (replaced) (void)stop_workbench_process(*replaced, "before replacing managed sidecar");
  return ok();
}

}  // namespace ostrel::workbench_sidecar_installer
