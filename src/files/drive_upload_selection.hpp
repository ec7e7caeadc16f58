#pragma once
// The files the user picked for a drive upload, by the selection id the web
// interface chose and the relative path of each file. The web interface never
// names a local path: it reads only what a pick stored here.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <unordered_map>

#include "support/poison_mutex.hpp"
#include "support/result.hpp"

namespace ostrel::drive_files {

inline constexpr const char *kPoisoned = "poisoned lock: another task failed inside";

// One picked regular file: its path as the walk found it (no links, no "."
// or "..") and its status at pick time, read without following a link.
struct UploadEntry {
  std::filesystem::path path;
  struct stat status {};
};

// Relative path -> entry.
using Selection = std::unordered_map<std::string, UploadEntry>;

// The managed state: one instance for the life of the application. The lock
// is held only to store, look up or remove, never while a panel is open or
// the file system is used.
class DriveUploadSelection {
 public:
  // Stores the selection under the id, replacing an earlier one.
  Status store(const std::string &selection_id, Selection selection);
  // A copy of the entry: "请重新选择文件或文件夹" for an unknown id,
  // "文件不在选择范围内" for a path the selection does not hold.
  Result<UploadEntry> lookup(const std::string &selection_id, const std::string &relative_path);
  // Removes the selection; an unknown id is no error.
  Status release(const std::string &selection_id);

 private:
  support::Poisonable<std::unordered_map<std::string, Selection>> selections_;
};

}  // namespace ostrel::drive_files
