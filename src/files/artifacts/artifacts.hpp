#pragma once
// The local files the web interface shows as artifacts or library entries:
// read for preview, availability, sizes inside a workspace, and opening or
// revealing with the desktop's programs. No state.

#include <filesystem>
#include <string>
#include <vector>

#include "shell/dialogs.hpp"
#include "shell/types.hpp"
#include "support/result.hpp"

namespace ostrel::artifacts {

inline constexpr std::uint64_t kMaxPreviewBytes = 20ull * 1024 * 1024;
inline constexpr std::size_t kMaxWorkspacePaths = 128;

// What each command answers when its background task fails; the first three
// are followed by the task's failure text.
inline constexpr const char *kReadTaskFailed = "读取文件任务失败: ";
inline constexpr const char *kOpenTaskFailed = "打开文件任务失败: ";
inline constexpr const char *kRevealTaskFailed = "定位文件任务失败: ";
inline constexpr const char *kInspectTaskFailed = "Local file check failed";
inline constexpr const char *kStatTaskFailed = "Workspace artifact check failed";

// "~" and a leading "~/" become the home directory (HOME, else USERPROFILE).
std::filesystem::path expand_home(const std::string &path);
// The expanded path when it exists (links followed), else "无法访问路径: <error>".
Result<std::filesystem::path> resolve_existing_path(const std::string &path);

// --- Command bodies (blocking pool). ---
// ArtifactFile: {path, name, parentPath, size, mimeType, text, base64}.
Result<shell::Json> read_artifact_file_sync(const std::string &path, bool image_only);
// LibraryFileStatus: {status, size}; never an error.
shell::Json inspect_library_file_sync(const std::string &path);
// {path as sent: size} in ascending key order, for the regular files inside
// the workspace; refuses more than 128 paths before touching the disk.
Result<shell::Json> stat_workspace_artifacts_sync(const std::string &directory,
                                                  const std::vector<std::string> &paths);
// Null once the launcher has taken the file.
Result<shell::Json> open_artifact_path_sync(shell::Launcher &launcher, const std::string &path);
Result<shell::Json> reveal_artifact_path_sync(shell::Launcher &launcher, const std::string &path);

}  // namespace ostrel::artifacts
