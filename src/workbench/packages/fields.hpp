#pragma once
// The field checks every Workbench operation shares: texts that become
// directory names, paths inside a package, digests, Skill names, the
// variable names a manifest may claim, bounded auth texts, the package size
// limit, sync states and the managed-asset marker.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr std::uint64_t kMaxPackageBytes = 536870912;  // 512 MiB
inline constexpr const char *kManagedBy = "veltan-desktop-workbench-installer";

// 1 to 128 bytes of A-Z a-z 0-9 . _ -, not "." or "..".
Status validate_package_segment(std::string_view value, std::string_view label);
// A path inside a package: relative, only named components.
Status validate_relative_package_path(std::string_view value, std::string_view label);
// Exactly 64 hexadecimal digits of either case.
Status validate_sha256_hex(std::string_view value);
// 1 to 64 bytes of a-z 0-9 -, the first not "-".
Status validate_skill_name(std::string_view value, std::string_view label);
// `permitted` is the one reserved name the field may carry.
Status validate_reserved_env(std::string_view name, std::string_view label,
                             std::string_view permitted);
// The trimmed value: not empty, at most `max_length` bytes, no NUL.
Result<std::string> validate_bounded_text(std::string_view value, std::string_view label,
                                          std::size_t max_length);
Status validate_declared_package_size(std::uint64_t size_bytes);

// "pending", "unknown", "failed", "synced" exactly.
Result<std::string> validate_sync_state(std::string_view value);
inline std::string default_sync_state() { return "unknown"; }

// Whether a published shim or Skill may be overwritten by `workbench_id`.
// `kind` is "workbench-cli" or "workbench-skill"; `label` names the asset.
Status check_managed_marker(const std::filesystem::path &marker_path, std::string_view kind,
                            std::string_view workbench_id, std::string_view label,
                            const std::filesystem::path &target_path);

// White space (Unicode) removed at both ends.
std::string trim_text(std::string_view value);

}  // namespace ostrel::workbench_sidecar_installer
