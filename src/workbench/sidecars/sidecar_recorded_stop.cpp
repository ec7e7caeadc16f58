#include "workbench/sidecars/sidecar_recorded_stop.hpp"

#include <system_error>

#include <fmt/format.h>

#include "support/log.hpp"
#include "support/utf8.hpp"
#include "workbench/packages/fields.hpp"
#include "workbench/sidecars/sidecar_handle.hpp"
#include "workbench/sidecars/sidecar_leftovers.hpp"
#include "workbench/sidecars/sidecar_processes.hpp"
#include "workbench/sidecars/sidecar_stop.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

using process_identity::Match;

bool listed(const std::vector<std::uint32_t> &pids, std::uint32_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

std::filesystem::path recorded_entrypoint(const WorkbenchRunRecord &record) {
  return std::filesystem::path(record.package_dir) / record.entrypoint;
}

// A legacy record carries no identity: take one now, but only while the pid
// is seen running the package's entrypoint before and after.
Result<std::optional<process_identity::ProcessIdentity>> confirm_legacy_identity(
    const WorkbenchRunRecord &record) {
  const auto entrypoint = recorded_entrypoint(record);
  if (!listed(OSTREL_TRY(list_processes(entrypoint)), record.pid))
    return std::optional<process_identity::ProcessIdentity>();
  auto identity = OSTREL_TRY(process_identity::capture(static_cast<pid_t>(record.pid)));
  if (!identity) return identity;
  if (!listed(OSTREL_TRY(list_processes(entrypoint)), record.pid))
    return std::optional<process_identity::ProcessIdentity>();
  return identity;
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

Result<Match> recorded_workbench_process_match(const WorkbenchRunRecord &record) {
  if (record.process_identity) return record.process_identity->matches(static_cast<pid_t>(record.pid));
  if (!process_alive(record.pid)) return Match::gone;
  auto pids = OSTREL_TRY(list_processes(recorded_entrypoint(record)));
  return listed(pids, record.pid) ? Match::same : Match::different;
}

Status stop_recorded_workbench(const std::filesystem::path &root, const std::string &workbench_id,
                               const std::string &reason) {
  const auto path = run_record_path(root, workbench_id);
  auto read = read_run_record(root, workbench_id);
  if (!read) {
    log::warn(kLogTarget, "clearing invalid Workbench Sidecar run record workbench_id={}: {}", workbench_id,
              read.error());
    return remove_run_record_file(path);
  }
  if (!read->has_value()) return ok();
  const auto &record = **read;
  // What the recorded sidecar started carries its port: that goes before the
  // record, whatever became of the pid.
  const SidecarTag tag{root, record.port};
  auto clear = [&]() -> Status {
    OSTREL_TRY(owned_process_tree::stop_descendants(OSTREL_TRY(sidecar_leftovers(tag))));
    return remove_run_record_file(path);
  };

  const auto match = OSTREL_TRY(recorded_workbench_process_match(record));
  if (match == Match::gone) return clear();
  if (match == Match::different) {
    log::warn(kLogTarget,
              "refusing to stop Workbench Sidecar workbench_id={} pid={}: persisted process identity no longer matches",
              workbench_id, record.pid);
    return clear();
  }
  auto identity = record.process_identity;
  if (!identity) {
    identity = OSTREL_TRY(confirm_legacy_identity(record));
    if (!identity) {
      log::warn(kLogTarget,
                "refusing to stop legacy Workbench Sidecar workbench_id={} pid={}: executable identity could not be confirmed",
                workbench_id, record.pid);
      return clear();
    }
  }
  OSTREL_TRY(stop_unmanaged_process(record.pid, reason, true, *identity, tag));
  return remove_run_record_file(path);
}

Status stop_copy_processes(const std::filesystem::path &root, std::string_view workbench_id,
                           const std::filesystem::path &copy) {
  const std::string reason = "before retiring its package copy";
  const std::string id(workbench_id);
  if (auto record = read_run_record(root, id); record && *record &&
                                               canonical_path_string((*record)->package_dir) ==
                                                   canonical_path_string(copy))
    OSTREL_TRY(stop_recorded_workbench(root, id, reason));
  return stop_sidecars_running_from(root, copy, reason, std::nullopt);
}

Status stop_all_recorded_workbenches(const std::filesystem::path &root, const std::string &reason) {
  const auto dir = root / "workbenches" / "run";
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) return ok();
  std::filesystem::directory_iterator it(dir, error);
  if (error) return fail(fmt::format("failed to read Workbench run dir {}: {}", dir.string(), error.message()));
  std::vector<std::string> errors;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const auto &name = it->path();
    if (name.extension() != ".json") continue;
    auto stem = support::utf8_path_text(name.stem());
    if (!stem || !validate_package_segment(*stem, "run.workbenchId")) continue;
    // Every record gets its stop, even after one failed.
    if (auto stopped = stop_recorded_workbench(root, *stem, reason); !stopped) errors.push_back(stopped.error());
  }
  if (!errors.empty()) return fail(join_errors(errors));
  return ok();
}

}  // namespace ostrel::workbench_sidecar_installer
