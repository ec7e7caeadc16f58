#pragma once
// Package retention: which installed versions may go, and removing them
// safely. Never deletes a version that the registry, a run record, a
// published shim or a running process still uses, never follows links, and
// never fails a command: problems are warnings of the retention log target.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace ostrel::workbench_sidecar_installer::retention {

inline constexpr const char *kLogTarget = "app_lib::workbench_sidecar_installer::retention";

// <canonical root>/workbenches/packages/<id>, each level a real directory.
Result<std::filesystem::path> package_dir_of(const std::filesystem::path &root,
                                             std::string_view workbench_id);
// Package paths that must survive.
Result<std::vector<std::filesystem::path>> protected_packages(const std::filesystem::path &root,
                                                              std::string_view workbench_id);
// Command lines of all processes, and the executable and working directory
// of each (followed by "/"), twice: as listed, and with the root's text
// replaced by the canonical root's.
Result<std::string> active_package_dirs(const std::filesystem::path &root);
bool is_protected(const std::filesystem::path &package, const std::vector<std::filesystem::path> &keep,
                  std::string_view active);
Status retire_package(const std::filesystem::path &root, std::string_view workbench_id,
                      const std::filesystem::path &package);
void retire_old_packages(const std::filesystem::path &root, std::string_view workbench_id);
void cleanup_stale_staging(const std::filesystem::path &root);

// Guards a package moved into place by an install: unless committed, the
// package is rolled back when the guard goes.
class UncommittedPackage {
 public:
  UncommittedPackage(std::filesystem::path root, std::string workbench_id,
                     std::filesystem::path package_dir);
  ~UncommittedPackage();
  UncommittedPackage(const UncommittedPackage &) = delete;
  UncommittedPackage &operator=(const UncommittedPackage &) = delete;
  void commit() { committed_ = true; }

 private:
  Status roll_back() const;
  std::filesystem::path root_;
  std::string workbench_id_;
  std::filesystem::path package_dir_;
  bool committed_ = false;
};

}  // namespace ostrel::workbench_sidecar_installer::retention
