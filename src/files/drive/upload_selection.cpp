/*
 * Drops one stored selection under the lock; a poisoned lock fails before anything is erased.
 */
#include "files/drive/upload_selection.hpp"

namespace ostrel::drive_files {

Status DriveUploadSelection::release(const std::string &selection_id) {
  auto guard = selections_.lock();
  if (!guard) return fail(kPoisonedLock);
  guard->erase(selection_id);
  return ok();
}

}  // namespace ostrel::drive_files
