#pragma once
// Files picked in native panels reach the web interface as resources of the
// picking window, never as paths. A read takes the resource out of the table
// and proves the file on disk is still the one picked, within its limit.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/dialogs.hpp"
#include "shell/resource_table.hpp"
#include "shell/types.hpp"
#include "support/result.hpp"

namespace ostrel::native_file_picker {

inline constexpr std::uint64_t kChatFileLimit = 20ull * 1024 * 1024;
inline constexpr std::uint64_t kMemoryFileLimit = 100ull * 1024 * 1024;
inline constexpr std::size_t kFolderMaxFiles = 1000;
inline constexpr int kFolderMaxDepth = 32;
inline constexpr std::uint64_t kFolderMaxBytes = 20ull * 1024 * 1024;

inline constexpr const char *kFailed = "memory_upload_failed";
inline constexpr const char *kTypeUnsupported = "memory_upload_file_type_unsupported";
inline constexpr const char *kTooLarge = "memory_upload_file_too_large";
inline constexpr const char *kEmpty = "memory_upload_file_empty";
inline constexpr const char *kFolderInvalid = "folderInvalid";
inline constexpr const char *kFolderTooLarge = "folderTooLarge";

// The file at pick time, read without following a symbolic link.
struct FileSnapshot {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  mode_t type = 0;  // the S_IFMT bits
};

// The resource: one picked file.
struct SelectedFile {
  std::filesystem::path source_path;
  FileSnapshot snapshot;
  std::uint64_t byte_limit = 0;
  bool allow_empty = false;
};

// What the web interface is told about a picked file.
struct SelectedFileFacts {
  std::string name;
  std::string mime_type;
  std::uint64_t last_modified = 0;           // ms since 1970; 0 when unknown or earlier
  std::optional<std::string> relative_path;  // files of a folder walk only
};

struct PickedFile {
  SelectedFile file;
  SelectedFileFacts facts;
};

// The mime type of a picked file by its extension; "" when not in the table.
std::string selected_mime_type(const std::filesystem::path &path);

// Checks one chosen file (no size check: sizes are enforced on read). With a
// relative path the limit shrinks to the size at pick time and empty files
// are allowed.
Result<PickedFile> open_selected(const std::filesystem::path &path, std::uint64_t byte_limit,
                                 std::optional<std::string> relative_path);

// Walks a chosen folder into files, under the count, depth, name and total
// size limits.
Result<std::vector<PickedFile>> open_folder(const std::filesystem::path &folder);

// Adds every file to the table under one lock; answers the SelectedFileInfo
// array ({rid, name, mimeType, lastModified[, relativePath]}) in order.
shell::Json register_files(shell::ResourceTable &table, std::vector<PickedFile> files);

// Takes the resource out of the table: a second take of an id always fails.
Result<std::shared_ptr<SelectedFile>> take_selected(shell::ResourceTable &table,
                                                    shell::ResourceId rid);

// Reads the file if it is still the picked one and within its limit.
Result<shell::Bytes> read_selected(const SelectedFile &file);

// --- Command bodies (run on the blocking pool; panels attach to `window`). ---
// When the background task itself fails, the command answers kFailed.

Result<shell::Json> pick_chat_attachment_files(shell::Dialogs &dialogs, shell::ResourceTable &table,
                                               const std::string &window, bool folder);
Result<shell::Json> pick_memory_upload_files(shell::Dialogs &dialogs, shell::ResourceTable &table,
                                             const std::string &window);
// take_selected (in the command's task) then read_selected (on the blocking pool).
Result<shell::Bytes> read_picked_local_file(shell::ResourceTable &table, shell::ResourceId rid);

}  // namespace ostrel::native_file_picker
