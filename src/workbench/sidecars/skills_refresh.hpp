#pragma once
// Asking the local runtime to reload its Skill catalog after Skills were
// published. Never fails its caller: every failure becomes "failed".

#include <filesystem>
#include <optional>
#include <string>

#include "workbench/packages/install.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr std::chrono::milliseconds kSkillRefreshTimeout{10000};

// None when no Skill was published; then nothing is read or sent.
std::optional<SkillCatalogRefresh> refresh_runtime_skill_catalog(
    const std::filesystem::path &runtime_home, bool published_skills);

}  // namespace ostrel::workbench_sidecar_installer
