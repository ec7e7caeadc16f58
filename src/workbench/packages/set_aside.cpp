#include "workbench/packages/set_aside.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "support/log.hpp"
#include "support/sys_error.hpp"
#include "support/utf8.hpp"
#include "workbench/packages/fields.hpp"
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

Status restore(const fs::path &root, std::string_view workbench_id, std::string_view version,
               const fs::path &copy) {
  const auto target = installed_package_dir(root, std::string(workbench_id), std::string(version));
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail("failed to create Workbench package parent dir " + target.parent_path().string() + ": " +
                      ec.message());
  // Every level below the root a real directory: no link redirects the move.
  OSTREL_TRY(retention::package_dir_of(root, workbench_id));
  // What stands there is an unfinished install's copy, never recorded.
  if (exists_no_follow(target)) OSTREL_TRY(retention::retire_package(root, workbench_id, target));
  fs::rename(copy, target, ec);
  if (ec) return fail("failed to restore Workbench package " + target.string() + ": " + ec.message());
  log::info(retention::kLogTarget, "restored Workbench package {} from {}", target.string(), copy.string());
  return ok();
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
                                                   std::string_view version) {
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
  // One rename: at every instant the installed copy is either in place or
  // under a name that says where it goes back.
  std::error_code ec;
  fs::rename(target, copy, ec);
  if (ec) return fail("failed to set aside Workbench package " + target.string() + ": " + ec.message());
  return std::optional(copy);
}

void restore_set_aside_packages(const fs::path &root) {
  auto copies = list_copies(root);
  if (!copies) {
    log::warn(retention::kLogTarget, "skipping restore of set-aside Workbench packages: {}", copies.error());
    return;
  }
  for (const auto &copy : *copies)
    if (auto restored = restore(root, copy.workbench_id, copy.version, copy.path); !restored)
      log::warn(retention::kLogTarget, "leaving set-aside Workbench package {}: {}", copy.path.string(),
                restored.error());
}

SetAsidePackage::SetAsidePackage(fs::path root, std::string workbench_id, std::string version,
                                 std::optional<fs::path> copy)
    : root_(std::move(root)),
      workbench_id_(std::move(workbench_id)),
      version_(std::move(version)),
      copy_(std::move(copy)) {}

SetAsidePackage::~SetAsidePackage() {
  if (!copy_) return;
  if (auto restored = restore(root_, workbench_id_, version_, *copy_); !restored)
    log::warn(retention::kLogTarget, "leaving set-aside Workbench package {}: {}", copy_->string(),
              restored.error());
}

void SetAsidePackage::commit() {
  if (!copy_) return;
  auto copy = *std::exchange(copy_, std::nullopt);
  // Renamed to a garbage name first, so a copy cut short by a crash is never
  // taken for one to restore.
  if (auto retired = retention::retire_package(root_, workbench_id_, copy); !retired) {
    log::warn(retention::kLogTarget, "failed to retire set-aside Workbench package {}: {}", copy.string(),
              retired.error());
    remove_dir_logged(copy);
  }
}

}  // namespace ostrel::workbench_sidecar_installer
