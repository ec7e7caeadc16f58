#pragma once
// Asking the local runtime to reload its Skill catalog after Skills were
// published. Never fails its caller: every failure becomes "failed".

#include <filesystem>
#include <optional>
#include <string>

#include "shell/types.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr std::chrono::milliseconds kSkillRefreshTimeout{10000};

struct WorkbenchSkillCatalogRefresh {
  std::string status;  // "synced" or "failed"
  std::optional<std::string> error;
  std::string updated_at;
};

// None when no Skill was published; then nothing is read or sent.
std::optional<WorkbenchSkillCatalogRefresh> refresh_runtime_skill_catalog(
    const std::filesystem::path &runtime_home, bool published_skills);

shell::Json refresh_json(const WorkbenchSkillCatalogRefresh &refresh);

}  // namespace ostrel::workbench_sidecar_installer
