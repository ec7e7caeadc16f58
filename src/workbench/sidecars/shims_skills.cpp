#include "workbench/sidecars/shims_skills.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "server/runtime_control_store.hpp"
#include "support/crypto.hpp"
#include "support/fs/dir_walker.hpp"
#include "support/hex.hpp"
#include "support/fs/private_files.hpp"
#include "support/fs/remove_tree.hpp"
#include "support/fs/stale_temps.hpp"
#include "support/sys_error.hpp"
#include "support/utf8.hpp"
#include "workbench/packages/fields.hpp"
#include "workbench/packages/state_files.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

namespace fs = std::filesystem;

// Keys of a JSON object in byte order, as a generic object is written.
support::json::Value sorted(const support::json::Value &object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  support::json::Value out = support::json::Value::object();
  for (const auto &key : keys) out[key] = object.at(key);
  return out;
}

Status create_dirs(const fs::path &dir, std::string_view what) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return fail(fmt::format("failed to create {} {}: {}", what, dir.string(), error.message()));
  return ok();
}

bool exists_no_follow(const fs::path &path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// The Skill's entries below `root`, parents before children, on a bounded
// number of descriptors whatever the depth. A link, a special file or an
// entry that cannot be read ends the walk, and that failure is the answer.
Status walk_skill(const fs::path &root, const std::function<Status(const support::WalkEntry &)> &each) {
  support::WalkOptions options;
  options.sorted = false;
  Status result = ok();
  auto walked = support::walk_directory(root, options, [&](const support::WalkEntry &entry) {
    const auto path = entry.relative_path.empty() ? root : root / entry.relative_path;
    if (entry.is_error())
      result = fail(fmt::format("failed to read managed Workbench Skill entry {}: {}", path.string(),
                                support::errno_text(entry.error_number)));
    else if (entry.type == support::EntryType::symlink)
      result = fail("managed Workbench Skill must not contain symlinks");
    else if (entry.type != support::EntryType::directory && entry.type != support::EntryType::regular)
      result = fail(fmt::format("managed Workbench Skill entry {} must be a file or directory", path.string()));
    else
      result = each(entry);
    return result ? support::WalkAction::proceed : support::WalkAction::stop;
  });
  if (!walked)
    return fail(fmt::format("failed to read managed Workbench Skill dir {}: {}", root.string(), walked.error()));
  return result;
}

// A link into this Workbench's own package folder: a shim of ours whose
// marker a crash or a full disk kept from being written.
bool links_into_own_packages(const fs::path &runtime_home, const std::string &workbench_id, const fs::path &shim) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(shim, error))) return false;
  auto target = fs::read_symlink(shim, error);
  if (error) return false;
  if (target.is_relative()) target = shim.parent_path() / target;
  const auto own = runtime_home / "workbenches" / "packages" / workbench_id;
  auto below = [](const fs::path &path, const fs::path &dir) {
    const auto relative = path.lexically_normal().lexically_relative(dir.lexically_normal());
    return !relative.empty() && relative != "." && *relative.begin() != "..";
  };
  if (below(target, own)) return true;
  std::error_code a, b;
  const auto canonical_target = fs::weakly_canonical(target, a), canonical_own = fs::weakly_canonical(own, b);
  return !a && !b && below(canonical_target, canonical_own);
}

std::string millis_now() {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

Result<WorkbenchManagedCliRecord> publish_shim(const fs::path &runtime_home, const std::string &workbench_id,
                                               const std::string &version, const fs::path &package_dir,
                                               const WorkbenchCliManifest &cli) {
  OSTREL_TRY(validate_relative_package_path(cli.source, "manifest.cli.source"));
  OSTREL_TRY(validate_package_segment(cli.shim_name, "manifest.cli.shimName"));
  const auto source = OSTREL_TRY(resolve_package_path(package_dir, cli.source, "manifest.cli.source"));
  std::error_code error;
  if (!fs::is_regular_file(source, error)) return fail("manifest.cli.source must resolve to a file");

  const auto bin = runtime_home / "bin";
  OSTREL_TRY(create_dirs(bin, "managed Workbench CLI dir"));
  const auto target = bin / cli.shim_name;
  const auto marker = bin / ("." + cli.shim_name + ".veltan-managed-cli.json");
  if (exists_no_follow(target) && (exists_no_follow(marker) || !links_into_own_packages(runtime_home, workbench_id, target)))
    OSTREL_TRY(check_managed_marker(marker, "workbench-cli", workbench_id, "Workbench CLI shim", target));

  // The marker comes first: a shim is never in place without one, so an
  // install cut short here is healed by the next.
  WorkbenchManagedCliRecord record;
  record.shim_name = cli.shim_name;
  record.source = cli.source;
  record.target_path = target.string();
  record.status = "published";
  record.updated_at = runtime_control_store::current_timestamp();
  OSTREL_TRY(write_json_atomic(marker, managed_marker_json("workbench-cli", workbench_id, version,
                                                           managed_cli_json(record))));

  // The new link is made beside the old one and renamed over it, so the old
  // shim stays usable until the new one is in place.
  const auto staged = bin / fmt::format(".{}.{}.link", cli.shim_name, ::getpid());
  fs::remove(staged, error);
  fs::create_symlink(source, staged, error);
  if (error) return fail(fmt::format("failed to create managed Workbench CLI shim {}: {}", target.string(), error.message()));
  fs::rename(staged, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(staged, ignored);
    return fail(fmt::format("failed to create managed Workbench CLI shim {}: {}", target.string(), error.message()));
  }
  return record;
}

// The process id in the name of a Skill's staging folder
// ("<target>-<pid>-<millis>", "<target>-previous-<pid>-<millis>"), or none.
std::optional<pid_t> staging_pid(std::string_view name) {
  const auto last = name.rfind('-');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const auto millis = name.substr(last + 1);
  if (millis.empty() ||
      !std::all_of(millis.begin(), millis.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const auto rest = name.substr(0, last);
  const auto dash = rest.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  return support::pid_text(rest.substr(dash + 1));
}

// Folders left by a publish whose process is gone: a crash between the two
// renames leaves the previous copy here (the next publish puts the Skill
// back), a crash before them the staged one.
void remove_dead_publishers_staging(const fs::path &staging_root) {
  std::vector<fs::path> left;
  std::error_code error;
  for (fs::directory_iterator it(staging_root, error), end; !error && it != end; it.increment(error)) {
    const auto name = support::utf8_path_text(it->path().filename());
    std::error_code type_error;
    if (!name || it->symlink_status(type_error).type() != fs::file_type::directory) continue;
    const auto pid = staging_pid(*name);
    if (pid && *pid != ::getpid() && support::process_gone(*pid)) left.push_back(it->path());
  }
  for (const auto &path : left) (void)support::remove_tree(path);
}

// Moves the published tree aside, the staged one in, and the old one back
// when that fails.
Status swap_in(const fs::path &staging, const fs::path &target, const fs::path &aside) {
  std::error_code error;
  const bool had_old = exists_no_follow(target);
  if (had_old) {
    if (auto removed = support::remove_tree(aside)) return fail(removed.message());
    fs::rename(target, aside, error);
    if (error) return fail(error.message());
  }
  fs::rename(staging, target, error);
  if (error) {
    std::error_code ignored;
    if (had_old) fs::rename(aside, target, ignored);
    return fail(error.message());
  }
  // The new copy is in place; an old one that will not go stays aside.
  if (had_old) (void)support::remove_tree(aside);
  return ok();
}

Result<WorkbenchManagedSkillRecord> publish_skill(const fs::path &runtime_home, const std::string &workbench_id,
                                                  const std::string &version, const fs::path &package_dir,
                                                  const WorkbenchManagedSkillManifest &skill) {
  OSTREL_TRY(validate_relative_package_path(skill.source_dir, "manifest.skills[].sourceDir"));
  OSTREL_TRY(validate_skill_name(skill.target_name, "manifest.skills[].targetName"));
  const auto source = OSTREL_TRY(resolve_package_path(package_dir, skill.source_dir, "manifest.skills[].sourceDir"));
  std::error_code error;
  if (!fs::is_directory(source, error)) return fail("manifest.skills[].sourceDir must resolve to a directory");
  if (!fs::is_regular_file(source / "SKILL.md", error))
    return fail(fmt::format("managed Workbench Skill {} does not contain SKILL.md", source.string()));

  const auto digest = OSTREL_TRY(skill_content_sha256(source));
  if (skill.content_sha256) {
    std::string expected = *skill.content_sha256;
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (expected != digest) return fail(fmt::format("managed Workbench Skill {} SHA-256 mismatch", skill.target_name));
  }

  const auto skills = runtime_home / "skills";
  const auto target = skills / skill.target_name;
  if (exists_no_follow(target))
    OSTREL_TRY(check_managed_marker(target / kSkillMarkerName, "workbench-skill", workbench_id, "Workbench Skill",
                                    target));

  const auto staging_root = skills / ".staging";
  OSTREL_TRY(create_dirs(staging_root, "managed Workbench Skill staging dir"));
  remove_dead_publishers_staging(staging_root);
  const auto suffix = fmt::format("{}-{}", ::getpid(), millis_now());
  const auto staging = staging_root / fmt::format("{}-{}", skill.target_name, suffix);
  const auto aside = staging_root / fmt::format("{}-previous-{}", skill.target_name, suffix);
  (void)support::remove_tree(staging);

  auto published = [&]() -> Result<WorkbenchManagedSkillRecord> {
    OSTREL_TRY(copy_skill_tree(source, staging));
    WorkbenchManagedSkillRecord record;
    record.target_name = skill.target_name;
    record.source_dir = skill.source_dir;
    record.target_dir = target.string();
    record.content_sha256 = digest;
    record.status = "published";
    record.updated_at = runtime_control_store::current_timestamp();
    OSTREL_TRY(write_json_atomic(staging / kSkillMarkerName,
                                 managed_marker_json("workbench-skill", workbench_id, version,
                                                     managed_skill_json(record))));
    if (auto swapped = swap_in(staging, target, aside); !swapped)
      return fail(fmt::format("failed to publish managed Workbench Skill {}: {}", target.string(), swapped.error()));
    return record;
  }();
  (void)support::remove_tree(staging);
  return published;
}

}  // namespace

Result<std::vector<SkillFile>> skill_files(const fs::path &dir) {
  std::vector<SkillFile> files;
  OSTREL_TRY(walk_skill(dir, [&](const support::WalkEntry &entry) -> Status {
    if (entry.type == support::EntryType::regular) files.push_back({entry.relative_path, dir / entry.relative_path});
    return ok();
  }));
  std::stable_sort(files.begin(), files.end(),
                   [](const SkillFile &a, const SkillFile &b) { return a.relative < b.relative; });
  return files;
}

Result<std::string> skill_content_sha256(const fs::path &dir) {
  support::Sha256 hasher;
  const char zero = '\0';
  for (const auto &file : OSTREL_TRY(skill_files(dir))) {
    auto in = support::open_own_file(file.path, O_RDONLY);
    if (!in) return fail(fmt::format("failed to read managed Workbench Skill file {}: {}", file.path.string(),
                                     in.error()));
    hasher.update(support::lossy_utf8(file.relative.string()));
    hasher.update(std::string_view(&zero, 1));
    char buffer[65536];
    for (ssize_t n; (n = ::read(in->fd.get(), buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(fmt::format("failed to read managed Workbench Skill file {}: read error", file.path.string()));
      hasher.update(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    hasher.update(std::string_view(&zero, 1));
  }
  auto digest = hasher.finish();
  return support::encode_hex(digest);
}

Status copy_skill_tree(const fs::path &source, const fs::path &destination) {
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) return fail(fmt::format("failed to create managed Workbench Skill dir {}: {}", destination.string(), error.message()));
  return walk_skill(source, [&](const support::WalkEntry &entry) -> Status {
    const auto path = source / entry.relative_path;
    const auto target = destination / entry.relative_path;
    std::error_code error;
    if (entry.type == support::EntryType::directory) {
      fs::create_directories(target, error);
      if (error) return fail(fmt::format("failed to create managed Workbench Skill dir {}: {}", target.string(), error.message()));
    } else {
      fs::copy_file(path, target, fs::copy_options::overwrite_existing, error);
      if (error) return fail(fmt::format("failed to copy managed Workbench Skill file {}: {}", path.string(), error.message()));
    }
    return ok();
  });
}

support::json::Value managed_marker_json(std::string_view kind, const std::string &workbench_id,
                                         const std::string &version, const support::json::Value &record) {
  support::json::Value marker = support::json::Value::object();
  marker["kind"] = kind;
  marker["managedBy"] = kManagedBy;
  marker["record"] = sorted(record);
  marker["version"] = version;
  marker["workbenchId"] = workbench_id;
  return marker;
}

Result<PublishedAssets> publish_managed_assets(const fs::path &runtime_home, const std::string &workbench_id,
                                               const std::string &version, const fs::path &package_dir,
                                               const WorkbenchPackageManifest &manifest) {
  PublishedAssets assets;
  if (manifest.cli)
    assets.cli = OSTREL_TRY(publish_shim(runtime_home, workbench_id, version, package_dir, *manifest.cli));
  for (const auto &skill : manifest.skills)
    assets.skills.push_back(OSTREL_TRY(publish_skill(runtime_home, workbench_id, version, package_dir, skill)));
  return assets;
}

}  // namespace ostrel::workbench_sidecar_installer
