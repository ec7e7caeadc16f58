/*
 * Swaps an unpacked update into the place of the install tree and clears up at a later start. The
 * moves are renames among siblings in the install's parent folder, and the hidden names built from
 * the suffix and infixes below carry the state from one run to the next. make_staging_dir() gives
 * the folder to unpack into, swap_install_tree() moves it in and leaves the old tree under a
 * hidden name, and settle_install_at_start() finds leftovers by those names and hands their
 * deletion to the background job.
 */
#include "update/install_swap.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/file_write.hpp"
#include "support/log.hpp"
#include "support/remove_tree.hpp"
#include "update/install_marker.hpp"

namespace ostrel::desktop_updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "app_lib::desktop_updater";
constexpr std::string_view kPreviousSuffix = ".previous";
constexpr std::string_view kStagingInfix = ".update-";
constexpr std::string_view kRemovingInfix = ".removing-";

// The cause goes to the log only; the caller gets the same fixed code whichever step failed.
Failure install_failed(std::string_view what, int error_number) {
  log::error(kLogTarget, "update install: {}: {}", what, std::strerror(error_number));
  return fail("update_install_failed");
}

// The mkdtemp pattern of a directory `.<name><infix>XXXXXX` beside the install.
std::string hidden_pattern(const fs::path &install, std::string_view infix) {
  return (install.parent_path() / ("." + install.filename().string() + std::string(infix) +
                                    "XXXXXX"))
      .string();
}

// A new directory `.<name><infix>XXXXXX` beside the install.
Result<fs::path> make_hidden_dir(const fs::path &install, std::string_view infix) {
  std::string pattern = hidden_pattern(install, infix);
  // mkdtemp() writes the chosen characters over the XXXXXX in place, so afterwards the pattern is
  // the real path.
  if (::mkdtemp(pattern.data()) == nullptr)
    return install_failed("cannot create " + pattern, errno);
  return fs::path(pattern);
}

// A dangling symbolic link counts as present, because lstat() looks at the link itself.
bool exists_no_follow(const fs::path &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void remove_logged(const fs::path &path) {
  std::error_code ec = support::remove_tree(path);
  if (ec) log::warn(kLogTarget, "could not remove {}: {}", path.string(), ec.message());
}

// "X" for a folder named ".X.previous".
std::optional<std::string> install_name_of_previous(const std::string &name) {
  // ".app.previous" has 13 characters, so 13 - 1 - 9 = 3 are taken from index 1, giving "app".
  // "..previous" has 10 and is refused, since no name would be left.
  if (name.size() <= 1 + kPreviousSuffix.size() || name.front() != '.' ||
      !std::string_view(name).ends_with(kPreviousSuffix))
    return std::nullopt;
  return name.substr(1, name.size() - 1 - kPreviousSuffix.size());
}

// The previous tree and the staging and removal folders of earlier updates.
std::vector<fs::path> leftovers_beside(const fs::path &install) {
  const std::string hidden = "." + install.filename().string();
  const std::string previous = previous_tree_path(install).filename().string();
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(install.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // For an install named "app" the infix must begin at index 4, so ".app.update-Ab12Cd" matches
    // and ".app2.update-Ab12Cd" does not.
    const bool ours = name == previous ||
                      (name.starts_with(hidden) &&
                       (name.compare(hidden.size(), kStagingInfix.size(), kStagingInfix) == 0 ||
                        name.compare(hidden.size(), kRemovingInfix.size(), kRemovingInfix) == 0));
    // is_directory() follows links, so the second test is what keeps out a link to a directory.
    if (ours && it->is_directory(ec) && !it->is_symlink(ec)) found.push_back(it->path());
  }
  return found;
}

}  // namespace

fs::path previous_tree_path(const fs::path &install) {
  return install.parent_path() / ("." + install.filename().string() + std::string(kPreviousSuffix));
}

Result<fs::path> make_staging_dir(const fs::path &install) {
  return make_hidden_dir(install, kStagingInfix);
}

Status check_install_target(const fs::path &install, std::string_view identifier) {
  OSTREL_TRY(check_install_tree(install, identifier));
  std::string pattern = hidden_pattern(install, kStagingInfix);
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail("update_install_unsupported: an update of " + install.string() +
                " needs a folder beside it, which cannot be created in " +
                install.parent_path().string() + ": " + std::strerror(errno));
  // The trial folder bears a staging name, so one that stays behind here is found as a leftover by
  // a later start.
  if (::rmdir(pattern.c_str()) != 0)
    log::warn(kLogTarget, "could not remove {}: {}", pattern, std::strerror(errno));
  return ok();
}

Status swap_install_tree(const fs::path &staged, const fs::path &install,
                         const SwapOptions &options) {
  auto step = [&](std::string_view name) {
    if (options.at_step) options.at_step(name);
  };
  const fs::path previous = previous_tree_path(install);
  // Still here only when the start after an earlier update could not remove it.
  if (exists_no_follow(previous)) {
    // rename() cannot replace a directory that has entries, so an old tree left here would block
    // the moves below.
    std::error_code ec = support::remove_tree(previous);
    if (ec) return install_failed("cannot remove " + previous.string(), ec.value());
  }
  struct stat st {};
  if (::stat(install.c_str(), &st) != 0)
    return install_failed("cannot read " + install.string(), errno);
  // mkdtemp() creates a folder with mode 0700, which would shut other users out of the new
  // install. The mask keeps the set-id and sticky bits as well.
  if (::chmod(staged.c_str(), st.st_mode & 07777) != 0)
    return install_failed("cannot set the permissions of " + staged.string(), errno);
  step("staged");

  if (options.exchange) {
    // The new tree waits under the previous tree's name, then the two names
    // trade places in one step: a stop at any point leaves an install tree.
    if (::rename(staged.c_str(), previous.c_str()) != 0)
      return install_failed("cannot move " + staged.string(), errno);
    // The old tree is still at the install's path and the new one at the previous tree's. A start
    // after a stop here runs the old install and clears the new tree away as a leftover.
    step("between");
    if (::renameat2(AT_FDCWD, previous.c_str(), AT_FDCWD, install.c_str(), RENAME_EXCHANGE) == 0) {
      (void)support::sync_directory(install.parent_path());
      step("swapped");
      return ok();
    }
    // Saved before the next rename() can overwrite it. The staged tree returns to its own name,
    // where the fallback below expects it.
    const int error_number = errno;
    if (::rename(previous.c_str(), staged.c_str()) != 0)
      return install_failed("cannot move " + previous.string() + " back", errno);
    // Only these three codes lead on to the two renames, which report "between" a second time;
    // another error ends the swap with the old install in place.
    if (error_number != EINVAL && error_number != ENOSYS && error_number != EOPNOTSUPP)
      return install_failed("cannot exchange " + install.string(), error_number);
    // This file system cannot exchange names: two renames, recovered at start.
  }
  // Until the second rename nothing stands at the install's path. A stop in that gap is what
  // settle_install_at_start() repairs when run from the previous tree.
  if (::rename(install.c_str(), previous.c_str()) != 0)
    return install_failed("cannot move " + install.string() + " aside", errno);
  step("between");
  if (::rename(staged.c_str(), install.c_str()) != 0) {
    const int error_number = errno;
    if (::rename(previous.c_str(), install.c_str()) != 0)
      log::error(kLogTarget, "could not put the previous install back from {}: {}",
                 previous.string(), std::strerror(errno));
    return install_failed("cannot move the new install into " + install.string(), error_number);
  }
  (void)support::sync_directory(install.parent_path());
  step("swapped");
  return ok();
}

std::optional<fs::path> settle_install_at_start(const fs::path &executable,
                                                std::string_view identifier,
                                                const Background &background) {
  fs::path install = executable.parent_path();
  if (auto name = install_name_of_previous(install.filename().string())) {
    // Running from a previous tree: only a swap cut short leaves it without
    // its install tree; otherwise someone started the old copy by hand.
    const fs::path missing = install.parent_path() / *name;
    // Both conditions must hold before the rename: the marker names this application, and nothing,
    // not even a dangling link, occupies the install's name.
    if (!check_install_tree(install, identifier) || exists_no_follow(missing)) return std::nullopt;
    if (::rename(install.c_str(), missing.c_str()) != 0) {
      log::error(kLogTarget, "could not put the previous install {} back at {}: {}",
                 install.string(), missing.string(), std::strerror(errno));
      return std::nullopt;
    }
    log::warn(kLogTarget,
              "an update was cut short before its new install was in place; put the "
              "previous install back at {}",
              missing.string());
    // The lookup below builds its names from this path, so it must be the restored one. It then
    // also finds the staged tree that the broken swap left.
    install = missing;
  } else if (!check_install_tree(install, identifier)) {
    return std::nullopt;
  }

  auto leftovers = leftovers_beside(install);
  if (leftovers.empty()) return install;
  // Moved out of the way at once, so a later update cannot meet a half-removed tree.
  auto removing = make_hidden_dir(install, kRemovingInfix);
  if (!removing) return install;
  std::vector<fs::path> doomed{*removing};
  for (const auto &path : leftovers) {
    // Already out of the way under its own random name, so it is deleted where it lies.
    if (path.filename().string().find(kRemovingInfix) != std::string::npos) {
      doomed.push_back(path);
      continue;
    }
    if (path == previous_tree_path(install))
      log::info(kLogTarget, "removing the previous install {}", path.string());
    // A folder that cannot be moved is not in the list to delete; it stays for a later start to
    // try again.
    if (::rename(path.c_str(), (*removing / path.filename()).c_str()) != 0)
      log::warn(kLogTarget, "could not move {} away: {}", path.string(), std::strerror(errno));
  }
  // The list is captured by copy because the job may run after this function has returned.
  background([doomed] {
    for (const auto &path : doomed) remove_logged(path);
  });
  return install;
}

}  // namespace ostrel::desktop_updater
