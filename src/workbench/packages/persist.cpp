/*
 * Turns a started sidecar into state on disk. The run record is written first, then the registry
 * is read, the workbench's item is rebuilt from the new install and parts of its old item, and the
 * whole registry is checked and written back. Old packages are retired last, because retention
 * reads the registry from disk and must find the new version there. A failure before that point
 * returns at once and leaves the steps already done in place.
 */
#include "workbench/packages/persist.hpp"

#include <algorithm>

#include "server/runtime_control_store.hpp"
#include "workbench/packages/fields.hpp"
#include "workbench/packages/installed.hpp"
#include "workbench/packages/manifest.hpp"
#include "workbench/packages/registry.hpp"
#include "workbench/packages/retention.hpp"
#include "workbench/packages/run_record.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

std::optional<std::string> trimmed_or_none(const std::optional<std::string> &value) {
  if (!value) return std::nullopt;
  auto text = trim_text(*value);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

// Parses the port by hand, so that whatever follows the digits, even a closing "/", is refused. A
// leading "+" is skipped before the length is counted, and leading zeros are accepted: "+08080"
// gives 8080.
Result<std::uint16_t> loopback_port(const std::string &base_url) {
  const std::string prefix = "http://127.0.0.1:";
  auto refuse = [&] { return fail("Workbench Sidecar baseUrl is not loopback HTTP: " + base_url); };
  if (!base_url.starts_with(prefix)) return refuse();
  std::string_view rest = std::string_view(base_url).substr(prefix.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  // Five digits reach 99999 at most, so value can't overflow before the range test below.
  if (rest.empty() || rest.size() > 5) return refuse();
  unsigned value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return refuse();
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return refuse();
  return static_cast<std::uint16_t>(value);
}

Status record_sidecar_run(const std::filesystem::path &root, const SidecarRun &in,
                          process_identity::ProcessInspector &inspector) {
  auto port = OSTREL_TRY(loopback_port(in.base_url));
  auto now = runtime_control_store::current_timestamp();
  // The identity has to be captured while the process lives; an empty result means the pid is
  // gone, and then no record is written.
  auto identity = OSTREL_TRY(process_identity::capture(static_cast<pid_t>(in.pid), inspector));
  if (!identity)
    return fail("Workbench Sidecar pid=" + std::to_string(in.pid) + " exited before run record write");

  WorkbenchRunRecord run;
  run.record_version = "v2";
  run.workbench_id = in.workbench_id;
  run.workbench_code = in.workbench_code;
  run.version = in.version;
  run.pid = in.pid;
  run.host = "127.0.0.1";
  run.port = port;
  run.base_url = in.base_url;
  run.package_dir = in.package_dir.string();
  run.entrypoint = in.entrypoint;
  run.process_identity = std::move(*identity);
  run.started_at = run.updated_at = now;
  return write_run_record(root, run);
}

Status persist_install_success(const std::filesystem::path &root, const InstallSuccess &in,
                               process_identity::ProcessInspector &inspector) {
  // Runs before the registry is touched, so a sidecar that has already exited, or a base_url that
  // is not loopback, leaves the old registry item as it was.
  OSTREL_TRY(record_sidecar_run(root, in, inspector));

  auto registry = OSTREL_TRY(read_registry(root));
  auto registry_time = runtime_control_store::current_timestamp();
  std::optional<WorkbenchInstallRecord> previous;
  for (const auto &item : registry.items)
    if (item.workbench_id == in.workbench_id) {
      previous = item;
      break;
    }

  WorkbenchInstallRecord item;
  item.workbench_id = in.workbench_id;
  item.workbench_code = in.workbench_code;
  item.version = in.version;
  item.platform = in.platform;
  item.arch = in.arch;
  item.managed_skills = in.managed_skills;
  item.managed_cli = in.managed_cli;
  item.package_sha256 = in.package_sha256;
  item.package_size_bytes = in.package_size_bytes;
  item.package_dir = in.package_dir.string();
  item.manifest_path = (in.package_dir / kManifestFileName).string();
  // The fallback version moves only when the version changes and the old package is still usable.
  // With 1.0 installed, installing 1.1 records 1.0; installing 1.1 again keeps 1.0 and does not
  // name 1.1 as its own predecessor.
  if (previous) {
    if (previous->version != in.version && package_usable(*previous))
      item.previous_version = previous->version;
    else
      item.previous_version = previous->previous_version;
  }
  item.installed_at = previous ? previous->installed_at : registry_time;
  item.updated_at = registry_time;
  // State and error travel as a pair: a given state replaces both, clearing the old error if none
  // comes with it. Without a given state, in.sync_error is not looked at and the old pair stays.
  if (in.sync_state) {
    item.sync_state = OSTREL_TRY(validate_sync_state(*in.sync_state));
    item.sync_error = trimmed_or_none(in.sync_error);
  } else if (previous) {
    item.sync_state = previous->sync_state;
    item.sync_error = previous->sync_error;
  } else {
    item.sync_state = default_sync_state();
  }
  // An absent or blank text keeps the previous item's value, so an install can replace a name,
  // description or icon but can't clear it.
  auto text_field = [&](const std::optional<std::string> &given,
                        std::optional<std::string> WorkbenchInstallRecord::*member) {
    auto value = trimmed_or_none(given);
    if (!value && previous) value = (*previous).*member;
    item.*member = value;
  };
  text_field(in.name, &WorkbenchInstallRecord::name);
  text_field(in.description, &WorkbenchInstallRecord::description);
  text_field(in.icon_url, &WorkbenchInstallRecord::icon_url);

  // Removes every item with this id, not just the one copied into previous, so the workbench ends
  // up with exactly one.
  std::erase_if(registry.items, [&](const auto &i) { return i.workbench_id == in.workbench_id; });
  registry.items.push_back(std::move(item));
  // Gives the file a fixed order by id. Versions compare as plain text, so "1.10.0" sorts before
  // "1.9.0"; the order says nothing about which is newer.
  std::stable_sort(registry.items.begin(), registry.items.end(), [](const auto &a, const auto &b) {
    if (a.workbench_id != b.workbench_id) return a.workbench_id < b.workbench_id;
    return a.version < b.version;
  });
  registry.updated_at = registry_time;
  registry.schema_version = 1;
  // write_registry makes no checks of its own, and an item that breaks the rules would make the
  // next read_registry fail.
  OSTREL_TRY(validate_registry(registry));
  OSTREL_TRY(write_registry(registry_path(root), registry));

  // Returns nothing: cleanup trouble is logged there and doesn't undo an install that is already
  // recorded.
  retention::retire_old_packages(root, in.workbench_id);
  return ok();
}

}  // namespace ostrel::workbench_sidecar_installer
