/*
 * Deletes installed packages and staging leftovers that nothing needs any more. A package is
 * compared with the paths that registry, run record and shims name and with a text of what running
 * processes use; if it is free, it is renamed into staging and deleted there. If one of these
 * sources can't be read, the sweep or rollback stops before deleting a package. The two cleanup
 * entry points log failures instead of returning them, and UncommittedPackage uses the same steps
 * to take back an install that was not committed.
 */
#include "workbench/packages/retention.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/proc_stat.hpp"
#include "platform/process.hpp"
#include "support/log.hpp"
#include "support/sys_error.hpp"
#include "support/utf8.hpp"
#include "workbench/packages/fields.hpp"
#include "workbench/packages/manifest.hpp"
#include "workbench/packages/registry.hpp"
#include "workbench/packages/run_record.hpp"
#include "workbench/packages/set_aside.hpp"
#include "workbench/packages/staging.hpp"

namespace ostrel::workbench_sidecar_installer::retention {
namespace {

namespace fs = std::filesystem;

// A real directory, checked without following a link.
Status require_real_dir(const fs::path &path) {
  // lstat reports a link as a link, so a symlink to a directory fails the test below.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail(support::errno_text(errno));
  if (!S_ISDIR(info.st_mode)) return fail("cleanup refuses non-directory or symlink " + path.string());
  return ok();
}

Result<fs::path> canonical_of(const fs::path &path) {
  std::error_code ec;
  auto out = fs::canonical(path, ec);
  if (ec) return fail(ec.message());
  return out;
}

// Both paths must resolve; two missing paths don't count as the same.
bool same_path(const fs::path &a, const fs::path &b) {
  std::error_code ec1, ec2;
  auto ca = fs::canonical(a, ec1), cb = fs::canonical(b, ec2);
  return !ec1 && !ec2 && ca == cb;
}

void replace_all(std::string &text, const std::string &from, const std::string &to) {
  if (from.empty()) return;
  // The search resumes behind the inserted text. With "/var" replaced by "/private/var", starting
  // at the same place would find the new "/var" again and never end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

Result<std::string> read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal can interrupt the read before any data arrives; that is no error, so it is tried
      // again.
      if (errno == EINTR) continue;
      return fail(support::errno_text(errno));
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Digits with an optional leading "+", at most 128 bits.
bool numeric_suffix(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  unsigned __int128 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    unsigned __int128 next = value * 10 + static_cast<unsigned>(c - '0');
    // After a wrap past 128 bits, dividing by 10 no longer gives back the old value, which is how
    // the overflow shows.
    if (next / 10 != value) return false;
    value = next;
  }
  return true;
}

std::string u128_text(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string out;
  while (value > 0) {
    // Digits come out lowest first, so each goes in front: 120 grows as "0", "20", "120".
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return out;
}

Status cleanup_stale_staging_checked(const fs::path &root) {
  auto now = std::chrono::system_clock::now();
  auto staging = root / "workbenches" / "staging";
  struct stat info {};
  // A staging directory that doesn't exist means there is nothing to clean. Other lstat errors
  // fall through to require_real_dir, which reports them.
  if (::lstat(staging.c_str(), &info) != 0 && errno == ENOENT) return ok();
  OSTREL_TRY(require_real_dir(root / "workbenches"));
  OSTREL_TRY(require_real_dir(staging));
  std::error_code ec;
  fs::directory_iterator it(staging, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    const auto &entry = *it;
    auto status = entry.symlink_status(ec);
    if (ec) return fail(ec.message());
    if (!fs::is_directory(status)) continue;
    auto name = support::lossy_path_text(entry.path().filename());
    // An installed copy set aside by an unfinished install goes back, never away.
    if (is_set_aside_name(name)) continue;
    // Only names ending in a dash and a number are candidates: "gc-demo-1700" is, "demo-12a" and
    // "demo-" are not. The directories made by retire_package fit this form, so one left behind by
    // an interrupted deletion is picked up here later.
    auto dash = name.rfind('-');
    if (dash == std::string::npos || !numeric_suffix(std::string_view(name).substr(dash + 1))) continue;
    struct stat entry_info {};
    if (::lstat(entry.path().c_str(), &entry_info) != 0) return fail(support::errno_text(errno));
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::seconds(entry_info.st_mtim.tv_sec) + std::chrono::nanoseconds(entry_info.st_mtim.tv_nsec));
    // A time ahead of the clock gives no usable age, so the entry stays.
    if (modified > now) continue;
    // 86400 seconds are one day; an entry exactly that old is already removed. The wait spares
    // directories that an install may still be filling.
    if (now - modified < std::chrono::seconds(86400)) continue;
    remove_dir_logged(entry.path());
  }
  return ok();
}

Status retire_old_packages_checked(const fs::path &root, std::string_view workbench_id) {
  auto registry = OSTREL_TRY(read_registry(root));
  const WorkbenchInstallRecord *item = nullptr;
  for (const auto &i : registry.items)
    if (i.workbench_id == workbench_id) {
      item = &i;
      break;
    }
  // A workbench without a fallback version is left alone, whatever other directories it has.
  if (item == nullptr || !item->previous_version) return ok();
  auto packages = OSTREL_TRY(package_dir_of(root, workbench_id));
  // If the registry's path and the expected place disagree, the protected list can't be relied on
  // to cover the current version, so nothing is deleted.
  if (!same_path(item->package_dir, packages / item->version))
    return fail("current package is outside its expected directory");
  // Both are gathered once, before the first deletion, and an error in either ends the sweep.
  auto keep = OSTREL_TRY(protected_packages(root, workbench_id));
  auto active = OSTREL_TRY(active_package_dirs(root));

  std::error_code ec;
  fs::directory_iterator it(packages, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    const auto &entry = *it;
    auto status = entry.symlink_status(ec);
    if (ec) return fail(ec.message());
    if (!fs::is_directory(status)) continue;
    auto name = support::utf8_path_text(entry.path().filename());
    // Only directories that look like an installed version, with a valid name and a readable
    // manifest, are candidates; anything else found here is left in place.
    if (!name || !validate_package_segment(*name, "package.version").ok()) continue;
    if (!read_manifest_file(entry.path()).ok()) continue;
    if (is_protected(entry.path(), keep, active)) continue;
    auto retired = retire_package(root, workbench_id, entry.path());
    // One package that can't be retired is logged, and the loop goes on with the next.
    if (!retired)
      log::warn(kLogTarget, "failed to retire Workbench package {}: {}", entry.path().string(), retired.error());
  }
  return ok();
}

}  // namespace

// Builds the path from the canonical root and checks each level below it from the top down, so the
// result contains no links. roll_back relies on this when it compares the result with the parent
// of a canonical path.
Result<fs::path> package_dir_of(const fs::path &root, std::string_view workbench_id) {
  OSTREL_TRY(validate_package_segment(workbench_id, "workbenchId"));
  auto base = OSTREL_TRY(canonical_of(root));
  auto workbenches = base / "workbenches";
  auto packages = workbenches / "packages";
  auto dir = packages / std::string(workbench_id);
  for (const fs::path &path : {workbenches, packages, dir}) OSTREL_TRY(require_real_dir(path));
  return dir;
}

// Collects the paths that must survive: current and previous packages of all registry items, the
// package in this workbench's run record, and the targets of links in root/bin. An entry may point
// to a file inside a package; is_protected handles that.
Result<std::vector<fs::path>> protected_packages(const fs::path &root, std::string_view workbench_id) {
  std::vector<fs::path> keep;
  auto registry = OSTREL_TRY(read_registry(root));
  for (const auto &item : registry.items) {
    keep.emplace_back(item.package_dir);
    if (item.previous_version)
      keep.push_back(installed_package_dir(root, item.workbench_id, *item.previous_version));
  }
  auto run = OSTREL_TRY(read_run_record(root, workbench_id));
  if (run) keep.emplace_back(run->package_dir);
  auto bin = root / "bin";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(bin, ec))) {
    fs::directory_iterator it(bin, ec);
    if (ec) return fail(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return fail(ec.message());
      if (!it->is_symlink(ec)) continue;
      auto target = fs::read_symlink(it->path(), ec);
      if (ec) return fail(ec.message());
      // A relative link target counts from the directory holding the link, not from the working
      // directory.
      if (target.is_relative()) target = bin / target;
      auto resolved = fs::canonical(target, ec);
      // A shim that can't be resolved might belong to any package, so the whole collection fails
      // and nothing gets deleted.
      if (ec) return fail("failed to resolve shim " + it->path().string() + ": " + ec.message());
      keep.push_back(std::move(resolved));
    }
  }
  return keep;
}

// Returns one long text for substring search, not a list of paths: the command lines of all
// processes, plus their executables and working directories.
Result<std::string> active_package_dirs(const fs::path &root) {
  platform::SpawnOptions options;
  options.program = "/bin/ps";
  // "ww" keeps long command lines from being cut off, which could hide a package path; "command="
  // prints no header.
  options.args = {"-axww", "-o", "command="};
  options.stdout_mode = platform::Stdio::pipe;
  options.kill_on_drop = true;
  auto child = platform::spawn(options);
  if (!child) return fail("failed to inspect active packages: " + child.error());
  auto out = child->take_stdout();
  // The pipe is drained before the wait, since ps could block on a full pipe and never exit.
  auto text = read_all(out.get());
  auto status = child->wait();
  if (!status) return fail("failed to inspect active packages: " + status.error());
  if (!text) return fail("failed to inspect active packages: " + text.error());
  if (!status->success()) return fail("failed to inspect active packages: " + status->text());
  if (!support::is_valid_utf8(*text)) return fail("invalid utf-8 sequence in process listing");
  // A process runs from a package also when only its executable or working
  // directory lies there (a program started by a relative path, a worker
  // that replaced its command line).
  for (pid_t pid : platform::list_pids())
    for (const char *link : {"exe", "cwd"}) {
      std::error_code link_ec;
      auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/" + link, link_ec);
      // The closing "/" lets a working directory that is the package directory itself match the
      // needle, which ends in "/". Links that can't be read are skipped, as processes may exit
      // meanwhile or belong to other users.
      if (!link_ec) *text += "\n" + support::lossy_utf8(target.string()) + "/";
    }
  auto result = *text + "\n";
  // A process started through a linked root shows the link's path, while is_protected searches for
  // the canonical one. With root "/data" leading to "/mnt/d", "/data/workbenches" also appears as
  // "/mnt/d/workbenches". The unreplaced text is kept in front, because the replacement can change
  // paths that were already canonical.
  auto replaced = *text;
  std::error_code ec;
  auto canonical_root = fs::canonical(root, ec);
  if (!ec) replace_all(replaced, root.string(), canonical_root.string());
  return result + replaced;
}

bool is_protected(const fs::path &package, const std::vector<fs::path> &keep, std::string_view active) {
  std::error_code ec;
  auto canonical_package = fs::canonical(package, ec);
  if (ec) return true;  // what cannot be named surely is not deleted
  // The closing slash keeps versions apart: ".../1.1/" is not found in ".../1.10/bin/tool".
  auto needle = canonical_package.string() + "/";
  for (const auto &entry : keep) {
    std::error_code entry_ec;
    auto canonical_entry = fs::canonical(entry, entry_ec);
    // An entry that no longer resolves is compared as written instead of being dropped.
    auto text = entry_ec ? entry.string() : canonical_entry.string();
    // The first test covers an entry naming the package itself, which lacks the slash; the second
    // covers an entry somewhere inside it.
    if (text == canonical_package.string() || text.find(needle) != std::string::npos) return true;
  }
  return active.find(needle) != std::string_view::npos;
}

// Renames first and deletes afterwards, so the version leaves the packages directory in one step.
// If the deletion is cut short, the remains lie in staging, not where an install would look. The
// caller must have tested is_protected; this function doesn't.
Status retire_package(const fs::path &root, std::string_view workbench_id, const fs::path &package) {
  auto staging = root / "workbenches" / "staging";
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return fail(ec.message());
  OSTREL_TRY(require_real_dir(root / "workbenches"));
  OSTREL_TRY(require_real_dir(staging));
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A negative count would turn into a huge number in the unsigned conversion below.
  if (since_epoch.count() < 0) return fail("the clock is before 1970");
  auto nanos = static_cast<unsigned __int128>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  auto garbage = staging / ("gc-" + std::string(workbench_id) + "-" + u128_text(nanos));
  // Unlike create_directories, mkdir fails if the name exists, so two retirements can't share a
  // directory.
  if (::mkdir(garbage.c_str(), 0777) != 0) return fail(support::errno_text(errno));
  fs::rename(package, garbage / "package", ec);
  if (ec) {
    ::rmdir(garbage.c_str());
    return fail(ec.message());
  }
  // Once the rename has worked the package counts as retired, even if the deletion leaves
  // something behind.
  remove_dir_logged(garbage);
  return ok();
}

// The two cleanups are independent: trouble in staging doesn't keep old versions from being
// retired.
void retire_old_packages(const fs::path &root, std::string_view workbench_id) {
  cleanup_stale_staging(root);
  auto status = retire_old_packages_checked(root, workbench_id);
  if (!status)
    log::warn(kLogTarget, "skipping Workbench package cleanup workbench_id={}: {}", workbench_id, status.error());
}

void cleanup_stale_staging(const fs::path &root) {
  auto status = cleanup_stale_staging_checked(root);
  if (!status) log::warn(kLogTarget, "skipping Workbench staging cleanup: {}", status.error());
}

UncommittedPackage::UncommittedPackage(fs::path root, std::string workbench_id, fs::path package_dir)
    : root_(std::move(root)), workbench_id_(std::move(workbench_id)), package_dir_(std::move(package_dir)) {}

// A destructor can't return an error, so a failed rollback is only logged and the package stays on
// disk.
UncommittedPackage::~UncommittedPackage() {
  if (committed_) return;
  auto status = roll_back();
  if (!status)
    log::warn(kLogTarget, "leaving uncommitted Workbench package {}: {}", package_dir_.string(), status.error());
}

// Goes through the same protection tests as the sweep. A package that the registry already names,
// as after a failed reinstall of the same version, or that a process still uses, is left in place,
// and that counts as success.
Status UncommittedPackage::roll_back() const {
  auto expected_parent = OSTREL_TRY(package_dir_of(root_, workbench_id_));
  OSTREL_TRY(require_real_dir(package_dir_));
  auto package = OSTREL_TRY(canonical_of(package_dir_));
  // Only a direct child of the workbench's own package directory may be removed, whatever path the
  // constructor was given.
  if (package.parent_path() != expected_parent)
    return fail("uncommitted package is outside its expected directory");
  auto keep = OSTREL_TRY(protected_packages(root_, workbench_id_));
  auto active = OSTREL_TRY(active_package_dirs(root_));
  if (!is_protected(package, keep, active)) OSTREL_TRY(retire_package(root_, workbench_id_, package));
  return ok();
}

}  // namespace ostrel::workbench_sidecar_installer::retention
