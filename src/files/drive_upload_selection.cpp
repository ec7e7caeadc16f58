/*
 * Keeps picked files in a map guarded by a lock, so that an id and a relative path can later be
 * turned into an entry. Each method takes the lock first and fails with kPoisoned when it cannot
 * be had.
 */
#include "files/drive_upload_selection.hpp"

namespace ostrel::drive_files {

Status DriveUploadSelection::store(const std::string &selection_id, Selection selection) {
  auto guard = selections_.lock();
  if (!guard) return fail(kPoisoned);
  (*guard)[selection_id] = std::move(selection);
  return ok();
}

Result<UploadEntry> DriveUploadSelection::lookup(const std::string &selection_id,
                                                 const std::string &relative_path) {
  auto guard = selections_.lock();
  if (!guard) return fail(kPoisoned);
  auto selection = guard->find(selection_id);
  if (selection == guard->end()) return fail("请重新选择文件或文件夹");
  auto entry = selection->second.find(relative_path);
  if (entry == selection->second.end()) return fail("文件不在选择范围内");
  // Copied while the guard is held, so a later release cannot invalidate it.
  return entry->second;
}

Status DriveUploadSelection::release(const std::string &selection_id) {
  auto guard = selections_.lock();
  if (!guard) return fail(kPoisoned);
  guard->erase(selection_id);
  return ok();
}

}  // namespace ostrel::drive_files
