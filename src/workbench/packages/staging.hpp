#pragma once
// Unpacking a verified package archive into a fresh staging directory under
// the runtime home, and moving it to workbenches/packages/<id>/<version>.
// Entries are bounded in number and size; links and paths that leave the
// staging directory are refused. Callers hold the runtime store lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ostrel::workbench_sidecar_installer {

inline constexpr std::uint64_t kMaxPackageEntries = 10000;
inline constexpr std::uint64_t kMaxEntryBytes = 536870912;           // 512 MiB
inline constexpr std::uint64_t kMaxUncompressedBytes = 1073741824;  // 1 GiB

// <root>/workbenches/staging, created when missing: where downloads spool,
// installs stage and set-aside copies wait.
Result<std::filesystem::path> staging_area(const std::filesystem::path &root);
// <root>/workbenches/staging/<id>-<version>-<millis>, empty.
Result<std::filesystem::path> prepare_staging_dir(const std::filesystem::path &root,
                                                  std::string_view workbench_id,
                                                  std::string_view version);
// Unpacks the archive in the file open at `fd` (read from its start; `fd`
// stays open) into `target_dir`.
Status extract_zip_file_to(int fd, const std::filesystem::path &target_dir);
// The installed package directory; an earlier copy of that version is replaced.
Result<std::filesystem::path> install_staging_dir(const std::filesystem::path &root,
                                                  std::string_view workbench_id,
                                                  std::string_view version,
                                                  const std::filesystem::path &staging_dir);

// Removes a tree, never following links; failures are only logged.
void remove_dir_logged(const std::filesystem::path &path);

// The name test of an archive entry: the relative path to write, or the
// refusal. `unix_mode` is the entry's mode when it carries one.
Result<std::string> check_zip_entry(std::string_view name, std::optional<std::uint32_t> unix_mode);

}  // namespace ostrel::workbench_sidecar_installer
