#pragma once
// Chat attachments held by the web interface as base64 are written below the
// chat's workspace, each staging into a fresh hidden directory of its own.
// Nothing is overwritten, and a staging that fails leaves nothing behind.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/pickers/folder_file.hpp"
#include "shell/types.hpp"
#include "support/result.hpp"

namespace ostrel::chat_attachments {

inline constexpr std::uint64_t kMaxAttachmentBytes = 20ull * 1024 * 1024;
inline constexpr std::size_t kMaxAttachmentBase64 = 27'962'028;  // padded base64 of 20 MiB
inline constexpr std::size_t kMaxFolderFiles = 1000;

// The texts a command answers when its background task fails.
inline constexpr const char *kAttachmentTaskFailed = "Workspace attachment task failed";
inline constexpr const char *kFolderTaskFailed = "Workspace folder task failed";

struct StagedAttachment {
  std::string path;    // relative to the workspace
  std::string sha256;  // 64 lower-case hex digits of the decoded content
};

// A new ".veltan-attachment-XXXXXX" directory in the canonical workspace;
// removed with everything in it when dropped, unless kept.
class StagingDir {
 public:
  StagingDir(std::filesystem::path path) : path_(std::move(path)) {}  // NOLINT: from Result
  StagingDir(StagingDir &&other) noexcept;
  StagingDir &operator=(StagingDir &&) = delete;
  StagingDir(const StagingDir &) = delete;
  ~StagingDir();

  const std::filesystem::path &path() const { return path_; }
  std::string name() const { return path_.filename().string(); }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

Result<StagingDir> prepare_workspace(std::string_view workspace);

Result<StagedAttachment> stage_attachment(std::string_view workspace, std::string_view name,
                                          std::string_view base64);
// The staged path of the folder, relative to the workspace.
Result<std::string> stage_folder(std::string_view workspace, std::string_view name,
                                 const std::vector<FolderFile> &files);

// --- Command bodies (blocking pool). ---
// {"path": ..., "sha256": ...}
Result<shell::Json> stage_chat_attachment(const std::string &directory, const std::string &name,
                                          const std::string &base64);
// The staged path as a JSON string.
Result<shell::Json> stage_chat_folder(const std::string &directory, const std::string &name,
                                      const std::vector<FolderFile> &files);

}  // namespace ostrel::chat_attachments
