#pragma once
// The managed state of drive-upload selections: selection id (as the web
// interface sent it) to the picked regular files by relative path, under one
// poisonable lock. Registered empty at start-up; no expiry, no limits.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <unordered_map>

#include "support/poison_mutex.hpp"
#include "support/result.hpp"

namespace ostrel::drive_files {

inline constexpr const char *kPoisonedLock = "poisoned lock: another task failed inside";

// One picked regular file: its canonical path and its status at pick time
// (read without following a symbolic link).
struct UploadEntry {
  std::filesystem::path path;
  struct stat status {};
};

// Relative path ("Photos/2024/img.jpg") to entry.
using Selection = std::unordered_map<std::string, UploadEntry>;

class DriveUploadSelection {
 public:
  // Forgets the selection; an unknown id is no error.
  Status release(const std::string &selection_id);

  support::Poisonable<std::unordered_map<std::string, Selection>> &selections() {
    return selections_;
  }

 private:
  support::Poisonable<std::unordered_map<std::string, Selection>> selections_;
};

}  // namespace ostrel::drive_files
