#pragma once
// Drive uploads and downloads. A pick walks what the user chose and stores,
// under the web interface's selection id, each file's path and identity; a
// read re-checks that identity before it answers the bytes. A download is
// saved where the user chooses, replacing the target in one step.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/drive/upload_selection.hpp"
#include "shell/dialogs.hpp"
#include "shell/types.hpp"
#include "support/result.hpp"

namespace ostrel::drive_files {

inline constexpr std::uint64_t kMaxUploadBytes = 524'288'000;  // 500 MiB

struct UploadItem {
  std::string relative_path;
  std::uint64_t size = 0;
  std::string mime_type;
};

struct UploadListing {
  std::vector<std::string> directories;
  std::vector<UploadItem> files;
};

// {"directories": [...], "files": [{"relativePath", "size", "mimeType"}]}
shell::Json listing_json(const UploadListing &listing);

// The walk of one chosen item: its listing and the entries to store.
struct EnumeratedItem {
  UploadListing listing;
  Selection entries;
};

// Shows the open panel for several entries; nothing when the user cancelled.
Result<std::optional<std::vector<std::filesystem::path>>> choose_upload_items(
    shell::Dialogs &dialogs);
// The panel's entries as local paths, or "无法读取所选路径".
Result<std::vector<std::filesystem::path>> panel_urls_to_paths(
    const std::vector<std::filesystem::path> &entries);
// Roots of a multiple pick: links skipped, roots canonical and de-duplicated,
// roots inside another chosen folder left to that folder's walk.
Result<EnumeratedItem> enumerate_upload_items(const std::vector<std::filesystem::path> &chosen);
// Walks one chosen folder or file; relative paths begin with its own name.
Result<EnumeratedItem> enumerate_upload_folder(const std::filesystem::path &item);

// Writes the bytes through a temporary beside the target (files/exports/replace_file.hpp;
// mode 0600 before the umask), synced and renamed over it; on failure the
// target is as it was.
Status write_download(const std::filesystem::path &target, const shell::Bytes &bytes);

// --- Command bodies. The first four run on the blocking pool; when that task
// fails the command answers the run time's description of the failure. ---

// The listing, or null when the user cancelled (the stored selection stays).
Result<shell::Json> pick_drive_upload_items(shell::Dialogs &dialogs, DriveUploadSelection &state,
                                            const std::string &selection_id);
Result<shell::Json> pick_drive_upload_folder(shell::Dialogs &dialogs, DriveUploadSelection &state,
                                             const std::string &selection_id);
// The file's bytes, after checking it is still the file that was picked.
Result<shell::Bytes> read_drive_upload_file(DriveUploadSelection &state,
                                            const std::string &selection_id,
                                            const std::string &relative_path);
// The chosen path, or null when the user cancelled.
Result<shell::Json> save_drive_file(shell::Dialogs &dialogs, const std::string &suggested_name,
                                    const shell::Bytes &bytes);
// Synchronous; null.
Result<shell::Json> release_drive_upload_folder(DriveUploadSelection &state,
                                                const std::string &selection_id);

}  // namespace ostrel::drive_files
