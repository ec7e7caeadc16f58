#include "workbench/packages/set_aside.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "support/atomic_file.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/sys_error.hpp"
#include "support/utf8.hpp"
#include "workbench/packages/fields.hpp"
#include "workbench/packages/file_text.hpp"
#include "workbench/packages/registry.hpp"
#include "workbench/packages/retention.hpp"
#include "workbench/packages/staging.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

namespace fs = std::filesystem;

struct SetAsideCopy {
  std::string workbench_id;
  std::string version;
  std::string nanos;
  fs::path path;
};

fs::path staging_dir(const fs::path &root) { return root / "workbenches" / "staging"; }

bool exists_no_follow(const fs::path &path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// "<id>+<version>+<nanos>" after the prefix, each part checked.
std::optional<SetAsideCopy> parse_name(std::string_view name) {
  if (!name.starts_with(kSetAsidePrefix)) return std::nullopt;
  name.remove_prefix(kSetAsidePrefix.size());
  auto first = name.find('+');
  auto second = first == std::string_view::npos ? first : name.find('+', first + 1);
  if (second == std::string_view::npos || name.find('+', second + 1) != std::string_view::npos)
    return std::nullopt;
  SetAsideCopy copy{std::string(name.substr(0, first)), std::string(name.substr(first + 1, second - first - 1)),
                    std::string(name.substr(second + 1)), {}};
  if (!validate_package_segment(copy.workbench_id, "workbenchId").ok() ||
      !validate_package_segment(copy.version, "version").ok() || copy.nanos.empty() ||
      !std::all_of(copy.nanos.begin(), copy.nanos.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return copy;
}

// <copy name>.install beside the copy.
fs::path intent_path(const fs::path &copy) { return copy.parent_path() / (copy.filename().string() + ".install"); }

void remove_intent(const fs::path &copy) {
  const auto path = intent_path(copy);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    log::warn(retention::kLogTarget, "failed to remove {}: {}", path.string(), support::errno_text(errno));
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Status write_intent(const fs::path &path, const Replacement &replacement) {
  nlohmann::ordered_json intent = {{"packageSha256", lower(replacement.package_sha256)},
                                   {"packageSizeBytes", replacement.package_size_bytes}};
  return support::write_json_atomic(path, intent);
}

// The replacement an intent file names; none without a readable one.
std::optional<Replacement> read_intent(const fs::path &path) {
  auto text = read_file_text(path);
  if (!text) return std::nullopt;
  auto value = support::json::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  auto sha = value->find("packageSha256");
  auto size = value->find("packageSizeBytes");
  if (sha == value->end() || !sha->is_string() || size == value->end() || !size->is_number_unsigned())
    return std::nullopt;
  return Replacement{sha->get<std::string>(), size->get<std::uint64_t>()};
}

// Whether the registry records the install that set `copy` aside: its item
// names that version with the replacement's digest and size.
Result<bool> replacement_recorded(const fs::path &root, std::string_view workbench_id, std::string_view version,
                                  const fs::path &copy) {
  const auto replacement = read_intent(intent_path(copy));
  if (!replacement) return false;
  const auto registry = OSTREL_TRY(read_registry(root));
  for (const auto &item : registry.items) {
    if (item.workbench_id != workbench_id) continue;
    return item.version == version && item.package_sha256 &&
           lower(*item.package_sha256) == lower(replacement->package_sha256) &&
           item.package_size_bytes == replacement->package_size_bytes;
  }
  return false;
}

// The installed copy of a recorded reinstall stays; the one aside goes.
Status discard(const fs::path &root, std::string_view workbench_id, const fs::path &copy,
               const StopCopyProcesses &stop) {
  if (stop) OSTREL_TRY(stop(root, workbench_id, copy));
  // Renamed to a garbage name first, so a copy cut short by a crash is never
  // taken for one to restore.
  OSTREL_TRY(retention::retire_package(root, workbench_id, copy));
  remove_intent(copy);
  return ok();
}

Status put_back(const fs::path &root, std::string_view workbench_id, std::string_view version, const fs::path &copy,
                const StopCopyProcesses &stop) {
  const auto target = installed_package_dir(root, std::string(workbench_id), std::string(version));
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail("failed to create Workbench package parent dir " + target.parent_path().string() + ": " +
                      ec.message());
  // Every level below the root a real directory: no link redirects the move.
  OSTREL_TRY(retention::package_dir_of(root, workbench_id));
  // What stands there is an unfinished install's copy, never recorded; what
  // runs from it goes first.
  if (exists_no_follow(target)) {
    if (stop) OSTREL_TRY(stop(root, workbench_id, target));
    OSTREL_TRY(retention::retire_package(root, workbench_id, target));
  }
  fs::rename(copy, target, ec);
  if (ec) return fail("failed to restore Workbench package " + target.string() + ": " + ec.message());
  remove_intent(copy);
  log::info(retention::kLogTarget, "restored Workbench package {} from {}", target.string(), copy.string());
  return ok();
}

Status settle(const fs::path &root, const SetAsideCopy &copy, const StopCopyProcesses &stop) {
  const auto target = installed_package_dir(root, copy.workbench_id, copy.version);
  if (exists_no_follow(target)) {
    auto recorded = replacement_recorded(root, copy.workbench_id, copy.version, copy.path);
    if (!recorded) return fail("cannot tell whether its reinstall was recorded: " + recorded.error());
    if (*recorded) {
      log::info(retention::kLogTarget, "discarding set-aside Workbench package {}: its reinstall was recorded",
                copy.path.string());
      return discard(root, copy.workbench_id, copy.path, stop);
    }
  }
  return put_back(root, copy.workbench_id, copy.version, copy.path, stop);
}

// Intent files whose copy is gone: a crash came between the two.
void remove_orphan_intents(const fs::path &root) {
  std::error_code ec;
  fs::directory_iterator it(staging_dir(root), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename().string();
    constexpr std::string_view kSuffix = ".install";
    if (!name.ends_with(kSuffix) || !parse_name(name.substr(0, name.size() - kSuffix.size()))) continue;
    std::error_code status_ec;
    if (!fs::is_regular_file(it->symlink_status(status_ec))) continue;
    if (!exists_no_follow(it->path().parent_path() / name.substr(0, name.size() - kSuffix.size())))
      ::unlink(it->path().c_str());
  }
}

Result<std::vector<SetAsideCopy>> list_copies(const fs::path &root) {
  std::vector<SetAsideCopy> copies;
  const auto staging = staging_dir(root);
  struct stat info {};
  if (::lstat(staging.c_str(), &info) != 0) {
    if (errno == ENOENT) return copies;
    return fail(support::errno_text(errno));
  }
  if (!S_ISDIR(info.st_mode)) return fail("cleanup refuses non-directory or symlink " + staging.string());
  std::error_code ec;
  fs::directory_iterator it(staging, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    auto status = it->symlink_status(ec);
    if (ec) return fail(ec.message());
    if (!fs::is_directory(status)) continue;
    auto name = support::utf8_path_text(it->path().filename());
    auto copy = name ? parse_name(*name) : std::nullopt;
    if (!copy) continue;
    copy->path = it->path();
    copies.push_back(std::move(*copy));
  }
  // Oldest first, so the copy set aside last ends up in place.
  std::sort(copies.begin(), copies.end(), [](const auto &a, const auto &b) {
    return a.nanos.size() != b.nanos.size() ? a.nanos.size() < b.nanos.size() : a.nanos < b.nanos;
  });
  return copies;
}

}  // namespace

bool is_set_aside_name(std::string_view name) { return name.starts_with(kSetAsidePrefix); }

Result<std::optional<fs::path>> set_aside_installed(const fs::path &root, std::string_view workbench_id,
                                                   std::string_view version,
                                                   const std::optional<Replacement> &replacement) {
  const auto target = installed_package_dir(root, std::string(workbench_id), std::string(version));
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<fs::path>();
    return fail("failed to set aside Workbench package " + target.string() + ": " + support::errno_text(errno));
  }
  const auto staging = OSTREL_TRY(staging_area(root));
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  auto copy = staging / (std::string(kSetAsidePrefix) + std::string(workbench_id) + "+" + std::string(version) +
                         "+" + std::to_string(nanos < 0 ? 0 : nanos));
  // What replaces the copy is named before the copy moves, so that recovery
  // can tell whether that install got recorded.
  if (replacement)
    if (auto written = write_intent(intent_path(copy), *replacement); !written)
      return fail("failed to set aside Workbench package " + target.string() + ": " + written.error());
  // One rename: at every instant the installed copy is either in place or
  // under a name that says where it goes back.
  std::error_code ec;
  fs::rename(target, copy, ec);
  if (ec) {
    remove_intent(copy);
    return fail("failed to set aside Workbench package " + target.string() + ": " + ec.message());
  }
  return std::optional(copy);
}

void restore_set_aside_packages(const fs::path &root, const StopCopyProcesses &stop) {
  auto copies = list_copies(root);
  if (!copies) {
    log::warn(retention::kLogTarget, "skipping restore of set-aside Workbench packages: {}", copies.error());
    return;
  }
  for (const auto &copy : *copies)
    if (auto settled = settle(root, copy, stop); !settled)
      log::warn(retention::kLogTarget, "leaving set-aside Workbench package {}: {}", copy.path.string(),
                settled.error());
  remove_orphan_intents(root);
}

SetAsidePackage::SetAsidePackage(fs::path root, std::string workbench_id, std::string version,
                                 std::optional<fs::path> copy, StopCopyProcesses stop)
    : root_(std::move(root)),
      workbench_id_(std::move(workbench_id)),
      version_(std::move(version)),
      copy_(std::move(copy)),
      stop_(std::move(stop)) {}

SetAsidePackage::~SetAsidePackage() {
  if (!copy_) return;
  // Not committed: the new copy was never recorded.
  if (auto restored = put_back(root_, workbench_id_, version_, *copy_, stop_); !restored)
    log::warn(retention::kLogTarget, "leaving set-aside Workbench package {}: {}", copy_->string(),
              restored.error());
}

void SetAsidePackage::commit() {
  if (!copy_) return;
  auto copy = *std::exchange(copy_, std::nullopt);
  // Whatever still runs from it keeps it, aside: the next recovery finds the
  // reinstall recorded and discards it then.
  if (stop_)
    if (auto stopped = stop_(root_, workbench_id_, copy); !stopped) {
      log::warn(retention::kLogTarget, "keeping set-aside Workbench package {} for now: {}", copy.string(),
                stopped.error());
      return;
    }
  if (auto retired = retention::retire_package(root_, workbench_id_, copy); !retired) {
    log::warn(retention::kLogTarget, "failed to retire set-aside Workbench package {}: {}", copy.string(),
              retired.error());
    remove_dir_logged(copy);
  }
  remove_intent(copy);
}

}  // namespace ostrel::workbench_sidecar_installer
