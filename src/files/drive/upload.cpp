/*
 * Turns what the user picks into a listing for the web interface and a stored selection, and later
 * answers the bytes of one picked file. A pick resolves the dialog's paths, walks them with
 * enumerate_upload_folder, and stores the entries under the selection id before the listing is
 * returned. Listing and entries share the relative path as key, so a path from the listing leads
 * read_drive_upload_file back to the stored canonical path and status. Selections live in the
 * DriveUploadSelection passed in and are touched under its lock.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>

#include "files/pickers/dialog_paths.hpp"
#include "files/drive/files.hpp"
#include "files/file_access.hpp"
#include "files/mime.hpp"
#include "support/fs/dir_walker.hpp"
#include "support/sys_error.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace ostrel::drive_files {
namespace {

namespace fs = std::filesystem;
using shell::Json;

constexpr std::size_t kMagicBytes = 12;

Failure system_failure(int error_number) { return fail(support::errno_text(error_number)); }

// Lists one regular file: its first bytes name its type, its size is the
// status read before.
Status add_file(EnumeratedItem &out, const fs::path &path, std::string relative_path,
                const struct stat &status) {
  auto opened = files::open_for_reading(path, true);
  if (!opened.ok()) return system_failure(opened.error_number);
  if (!opened.is_regular()) return ok();  // not a regular file any more
  std::vector<std::uint8_t> head;
  head.reserve(kMagicBytes);
  if (int error = files::read_up_to(opened.fd.get(), head, kMagicBytes); error != 0)
    return system_failure(error);
  std::string_view bytes(reinterpret_cast<const char *>(head.data()), head.size());
  // The name is copied here and moved in the next statement; the other way round the listing could
  // receive an emptied string.
  out.listing.files.push_back(UploadItem{relative_path, static_cast<std::uint64_t>(status.st_size),
                                         artifacts::guess_mime_type(path, bytes)});
  out.entries.insert_or_assign(std::move(relative_path), UploadEntry{path, status});
  return ok();
}

Status walk_directory_item(EnumeratedItem &out, const fs::path &dir, const std::string &relative) {
  // Opened once here for the system's own error text; the walk opens it again.
  support::UniqueFd probe(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!probe) return system_failure(errno);
  probe.reset();

  // The callback can answer only a WalkAction, so it leaves its error text here and stops the
  // walk; the text becomes the result once the walk has ended.
  std::optional<std::string> error;
  // The order of a walk by an explicit stack: each folder's entries come off
  // it in the reverse of the order in which the file system lists them.
  support::WalkOptions options;
  options.sorted = false;
  options.reversed = true;
  auto walked = support::walk_directory(dir, options, [&](const support::WalkEntry &entry) {
    if (entry.is_error()) {
      error = support::errno_text(entry.error_number);
      return support::WalkAction::stop;
    }
    // Links go before the name check, so a link with an undecodable name does not fail the pick.
    if (entry.type == support::EntryType::symlink) return support::WalkAction::proceed;
    // Every other entry's name counts, even one that is skipped below.
    std::string path = relative + "/" + entry.relative_path;
    if (!support::is_valid_utf8(path)) {
      error = "文件名编码无效";
      return support::WalkAction::stop;
    }
    if (entry.type != support::EntryType::directory && entry.type != support::EntryType::regular)
      return support::WalkAction::proceed;  // sockets, pipes, devices
    // Folders are listed in their own right, so an empty one still reaches the web interface.
    if (entry.type == support::EntryType::directory) {
      out.listing.directories.push_back(std::move(path));
      return support::WalkAction::proceed;
    }
    if (auto added = add_file(out, dir / entry.relative_path, std::move(path), entry.info);
        !added) {
      error = std::move(added).error();
      return support::WalkAction::stop;
    }
    return support::WalkAction::proceed;
  });
  if (!walked) return walked;
  if (error) return fail(std::move(*error));
  return ok();
}

// Whether `inner` lies inside `outer`, comparing whole components.
bool is_inside(const fs::path &inner, const fs::path &outer) {
  // Inside means that `outer` runs out first: /a/b/c is inside /a/b, but /a/bc is not, which a
  // plain text prefix would accept. Equal paths count as inside, so the caller excludes them
  // itself.
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

// Stores the selection under the id, replacing an earlier one.
Status store(DriveUploadSelection &state, const std::string &selection_id, Selection selection) {
  auto guard = state.selections().lock();
  if (!guard) return fail(kPoisonedLock);
  (*guard)[selection_id] = std::move(selection);
  return ok();
}

// A copy of the stored entry, so the lock is not held while the file is read.
Result<UploadEntry> lookup(DriveUploadSelection &state, const std::string &selection_id,
                           const std::string &relative_path) {
  auto guard = state.selections().lock();
  if (!guard) return fail(kPoisonedLock);
  auto selection = guard->find(selection_id);
  if (selection == guard->end()) return fail("请重新选择文件或文件夹");
  auto entry = selection->second.find(relative_path);
  if (entry == selection->second.end()) return fail("文件不在选择范围内");
  return entry->second;
}

struct Root {
  fs::path path;
  bool directory = false;
};

}  // namespace

Json listing_json(const UploadListing &listing) {
  // Made an array at once, so that a selection without files gives [] and not null.
  Json files = Json::array();
  for (const auto &item : listing.files)
    files.push_back(Json{
        {"relativePath", item.relative_path}, {"size", item.size}, {"mimeType", item.mime_type}});
  return Json{{"directories", listing.directories}, {"files", std::move(files)}};
}

Result<std::optional<std::vector<fs::path>>> choose_upload_items(shell::Dialogs &dialogs) {
  shell::FileDialogOptions options;
  options.multiple = true;
  auto chosen = OSTREL_TRY(dialogs.open(options));
  if (!chosen) return std::optional<std::vector<fs::path>>();
  return std::optional(OSTREL_TRY(panel_urls_to_paths(*chosen)));
}

Result<std::vector<fs::path>> panel_urls_to_paths(const std::vector<fs::path> &entries) {
  std::vector<fs::path> paths;
  paths.reserve(entries.size());
  for (const auto &entry : entries) {
    auto path = files::local_path(entry);
    if (!path) return fail("无法读取所选路径");
    paths.push_back(std::move(*path));
  }
  return paths;
}

Result<EnumeratedItem> enumerate_upload_folder(const fs::path &item) {
  // Both parts must be present: "/a/b/" has an empty file name and "b" an empty parent, and either
  // is refused.
  auto name = item.filename();
  if (name.empty() || item.parent_path().empty() || item == item.root_path())
    return fail("目录路径无效");
  EnumeratedItem out;
  struct stat status {};
  if (::lstat(item.c_str(), &status) != 0) return system_failure(errno);
  // A link yields an empty result, not an error, and so does a socket, pipe or device, which
  // matches neither branch below.
  if (S_ISLNK(status.st_mode)) return out;
  std::string relative = name.string();
  if (!support::is_valid_utf8(relative)) return fail("文件名编码无效");
  if (S_ISDIR(status.st_mode)) {
    // The folder's own name comes first and prefixes what lies below it: for /home/Photos,
    // 2024/img.jpg becomes Photos/2024/img.jpg.
    out.listing.directories.push_back(relative);
    OSTREL_TRY(walk_directory_item(out, item, relative));
  } else if (S_ISREG(status.st_mode)) {
    OSTREL_TRY(add_file(out, item, relative, status));
  }
  return out;
}

Result<EnumeratedItem> enumerate_upload_items(const std::vector<fs::path> &chosen) {
  std::vector<Root> roots;
  for (const auto &path : chosen) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return system_failure(errno);
    // Tested on the path as chosen, because canonical resolves links and would hide that this was
    // one.
    if (S_ISLNK(status.st_mode)) continue;
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return fail(ec.message());
    bool known = std::any_of(roots.begin(), roots.end(),
                             [&](const Root &root) { return root.path == canonical; });
    if (!known) roots.push_back(Root{std::move(canonical), S_ISDIR(status.st_mode)});
  }

  EnumeratedItem out;
  for (const auto &root : roots) {
    // Runs over the complete list, so the order of choosing does not matter: with /a/Photos and
    // /a/Photos/x.jpg chosen, the file is dropped here and listed once, by the folder's walk.
    bool covered = std::any_of(roots.begin(), roots.end(), [&](const Root &other) {
      return other.directory && other.path != root.path && is_inside(root.path, other.path);
    });
    if (covered) continue;
    auto walked = OSTREL_TRY(enumerate_upload_folder(root.path));
    // Relative paths begin with the root's own name, so /a/x.jpg and /b/x.jpg both become x.jpg;
    // the map can hold just one of them, hence the refusal.
    for (const auto &[relative, entry] : walked.entries)
      if (out.entries.contains(relative)) return fail("所选文件包含重复相对路径，请分批上传");
    auto &listing = out.listing;
    std::move(walked.listing.directories.begin(), walked.listing.directories.end(),
              std::back_inserter(listing.directories));
    std::move(walked.listing.files.begin(), walked.listing.files.end(),
              std::back_inserter(listing.files));
    // merge leaves keys that already exist behind in the source; the check above has ruled those
    // out, so every entry moves.
    out.entries.merge(walked.entries);
  }
  return out;
}

Result<Json> pick_drive_upload_items(shell::Dialogs &dialogs, DriveUploadSelection &state,
                                     const std::string &selection_id) {
  auto chosen = OSTREL_TRY(choose_upload_items(dialogs));
  if (!chosen) return Json();
  auto picked = OSTREL_TRY(enumerate_upload_items(*chosen));
  Json listing = listing_json(picked.listing);
  // Comes last of the steps that can fail, so an error before it leaves an earlier selection under
  // this id untouched.
  OSTREL_TRY(store(state, selection_id, std::move(picked.entries)));
  return listing;
}

Result<Json> pick_drive_upload_folder(shell::Dialogs &dialogs, DriveUploadSelection &state,
                                      const std::string &selection_id) {
  shell::FileDialogOptions options;
  options.directories = true;
  auto chosen = OSTREL_TRY(dialogs.open(options));
  if (!chosen || chosen->empty()) return Json();
  auto path = files::local_path(chosen->front());
  if (!path) return fail("the chosen folder is not a local path");
  std::error_code ec;
  // Resolving first means a chosen link is followed to its folder, unlike in the multiple pick,
  // which skips links. The stored paths must also be canonical, or read_drive_upload_file would
  // refuse them.
  fs::path folder = fs::canonical(*path, ec);
  if (ec) return fail(ec.message());
  auto picked = OSTREL_TRY(enumerate_upload_folder(folder));
  Json listing = listing_json(picked.listing);
  OSTREL_TRY(store(state, selection_id, std::move(picked.entries)));
  return listing;
}

Result<shell::Bytes> read_drive_upload_file(DriveUploadSelection &state,
                                            const std::string &selection_id,
                                            const std::string &relative_path) {
  auto entry = OSTREL_TRY(lookup(state, selection_id, relative_path));
  std::error_code ec;
  fs::path canonical = fs::canonical(entry.path, ec);
  if (ec) return fail(ec.message());
  if (canonical != entry.path) return fail("文件路径已变更，请重新选择");
  auto opened = files::open_for_reading(canonical);
  if (!opened.ok()) return system_failure(opened.error_number);
  // A file put in place of the picked one normally has another inode and is refused; one edited in
  // place keeps both numbers and is read with its present size and contents.
  if (opened.info.st_dev != entry.status.st_dev || opened.info.st_ino != entry.status.st_ino)
    return fail("文件已变更，请重新选择");
  const auto size = static_cast<std::uint64_t>(opened.info.st_size);
  // The limit is tested before the reserve below, so an oversized file costs no allocation.
  if (!opened.is_regular() || size > kMaxUploadBytes) return fail("单个文件最大 500 MB");
  shell::Bytes bytes;
  // One buffer of the file's size (plus the byte that shows the end).
  bytes.reserve(static_cast<std::size_t>(size + 1));
  // One byte past the limit is requested, so a file that has grown since its size was taken is
  // seen as too large and not cut off at 524288000 bytes.
  if (int error = files::read_up_to(opened.fd.get(), bytes, kMaxUploadBytes + 1); error != 0)
    return system_failure(error);
  if (bytes.size() > kMaxUploadBytes) return fail("单个文件最大 500 MB");
  return bytes;
}

Result<Json> release_drive_upload_folder(DriveUploadSelection &state,
                                         const std::string &selection_id) {
  OSTREL_TRY(state.release(selection_id));
  return Json();
}

}  // namespace ostrel::drive_files
