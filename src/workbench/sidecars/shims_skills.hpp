#pragma once
// Publishing a package's command-line shim into <runtime home>/bin and its
// Skills into <runtime home>/skills. Each published asset carries a marker
// naming its Workbench; an asset without one, or another Workbench's, is
// never overwritten. A replaced asset stays in place until its successor is.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/json/json.hpp"
#include "support/result.hpp"
#include "workbench/packages/install.hpp"
#include "workbench/packages/managed_records.hpp"
#include "workbench/packages/manifest.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr const char *kSkillMarkerName = ".veltan-managed-workbench-skill.json";

Result<PublishedAssets> publish_managed_assets(const std::filesystem::path &runtime_home,
                                               const std::string &workbench_id,
                                               const std::string &version,
                                               const std::filesystem::path &package_dir,
                                               const WorkbenchPackageManifest &manifest);

struct SkillFile {
  std::filesystem::path relative;
  std::filesystem::path path;
};

// The regular files below `dir`, sorted component by component.
Result<std::vector<SkillFile>> skill_files(const std::filesystem::path &dir);
// SHA-256 over each file's relative path, a zero byte, its content, a zero byte.
Result<std::string> skill_content_sha256(const std::filesystem::path &dir);
Status copy_skill_tree(const std::filesystem::path &source, const std::filesystem::path &destination);

// The marker object, keys sorted at both levels.
support::json::Value managed_marker_json(std::string_view kind, const std::string &workbench_id,
                                         const std::string &version, const support::json::Value &record);

}  // namespace ostrel::workbench_sidecar_installer
