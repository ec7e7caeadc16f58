/*
 * Takes files from a dialog to their bytes in two stages. Picking turns the panel's entries into
 * records that hold facts for the answer and a snapshot from lstat, then register_files puts the
 * files in the resource table and returns their ids. Reading takes a file from the table by id,
 * checks that its path still leads to the same device and inode, and reads it under the stored
 * limit. Picking opens no descriptor, and it registers nothing unless the whole selection was
 * accepted.
 */
#include "files/pickers/native_file_picker.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <utility>

#include "files/pickers/dialog_paths.hpp"
#include "files/file_access.hpp"
#include "files/file_names.hpp"
#include "files/path_names.hpp"
#include "support/fs/dir_walker.hpp"
#include "support/utf8.hpp"

namespace ostrel::native_file_picker {
namespace {

using shell::Json;

struct MimeEntry {
  std::string_view extension;
  std::string_view mime;
};

// The first eleven are the document types of the memory upload, in its filter order.
constexpr std::size_t kDocumentTypes = 11;
// Row order matters: the count above ends the document types after "jpeg". A row inserted before
// that point changes what memory uploads accept, while "gif" and "webp" serve only to name a type.
constexpr std::array<MimeEntry, 13> kMimeTable{{
    {"pdf", "application/pdf"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"csv", "text/csv"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"json", "application/json"},
    {"md", "text/markdown"},
    {"txt", "text/plain"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
}};

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The table row of the path's extension, among the first `rows` rows.
const MimeEntry *find_type(const std::filesystem::path &path, std::size_t rows) {
  auto name = files::final_component(path);
  auto extension = name ? files::extension_of(*name) : std::nullopt;
  if (!extension || !support::is_valid_utf8(*extension)) return nullptr;
  for (std::size_t i = 0; i < rows; ++i)
    if (iequals_ascii(kMimeTable[i].extension, *extension)) return &kMimeTable[i];
  return nullptr;
}

std::uint64_t last_modified_ms(const struct stat &info) {
  // Times before 1970 become 0, as the cast to unsigned would turn them into huge values.
  // Otherwise 1 s and 500,000,000 ns give 1500.
  if (info.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000;
}

// Size and modification time are not compared, so a file edited in place still matches, while one
// replaced by renaming another file over it has a different inode and does not.
bool same_file(const struct stat &info, const FileSnapshot &snapshot) {
  return S_ISREG(info.st_mode) && info.st_dev == snapshot.device && info.st_ino == snapshot.inode;
}

// Turns the panel's entries into files with `open` (or fails on the first).
template <class Open>
Result<std::vector<PickedFile>> open_entries(const std::vector<std::filesystem::path> &entries,
                                             Open open) {
  std::vector<PickedFile> files;
  files.reserve(entries.size());
  for (const auto &entry : entries) {
    auto path = files::local_path(entry);
    // One entry without a local path fails the whole selection, not just that entry.
    if (!path) return fail(kFailed);
    files.push_back(OSTREL_TRY(open(*path)));
  }
  return files;
}

}  // namespace

// An unknown or missing extension gives an empty string; the content is not consulted.
std::string selected_mime_type(const std::filesystem::path &path) {
  const MimeEntry *row = find_type(path, kMimeTable.size());
  return row ? std::string(row->mime) : std::string();
}

Result<PickedFile> open_selected(const std::filesystem::path &path, std::uint64_t byte_limit,
                                 std::optional<std::string> relative_path) {
  PickedFile out;
  out.facts.mime_type = selected_mime_type(path);
  auto name = files::final_component(path);
  if (!name) return fail(kFailed);
  // The reported name may differ from the real one where its bytes are not valid UTF-8;
  // source_path below keeps the path unchanged for the later read.
  out.facts.name = support::lossy_utf8(*name);
  struct stat info {};
  // lstat does not follow a link at the end of the path, so a symbolic link is refused along with
  // directories and devices.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return fail(kFailed);
  out.facts.last_modified = last_modified_ms(info);

  out.file.source_path = path;
  out.file.snapshot = FileSnapshot{info.st_dev, info.st_ino,
                                   static_cast<std::uint64_t>(info.st_size), info.st_mode & S_IFMT};
  out.file.byte_limit = byte_limit;
  if (relative_path) {
    // A folder's total is counted from the snapshot sizes, so each file is held to its own: one
    // picked at 300 bytes and grown to 301 is refused on reading. Empty files are allowed as part
    // of the folder.
    out.file.byte_limit = std::min(byte_limit, out.file.snapshot.size);
    out.file.allow_empty = true;
  }
  out.facts.relative_path = std::move(relative_path);
  return out;
}

Result<std::vector<PickedFile>> open_folder(const std::filesystem::path &folder) {
  auto folder_name = files::final_component(folder);
  // Unlike a single file's name, this one is not converted: it becomes the first piece of each
  // relative path, so invalid UTF-8 refuses the folder.
  if (!folder_name || !support::is_valid_utf8(*folder_name)) return fail(kFolderInvalid);
  const std::string prefix = std::string(*folder_name) + "/";

  std::vector<PickedFile> files;
  std::uint64_t total = 0;
  std::optional<std::string> error;
  support::WalkOptions options;
  options.sorted = false;
  options.max_depth = kFolderMaxDepth + 1;  // entries one level too deep must be seen
  auto walked = support::walk_directory(folder, options, [&](const support::WalkEntry &entry) {
    if (entry.is_error()) {
      error = kFailed;
    } else if (entry.depth > kFolderMaxDepth) {
      error = kFolderInvalid;
    } else if (entry.type != support::EntryType::regular) {
      // Anything but a regular file is passed over without an error.
      return support::WalkAction::proceed;
    } else if (!support::is_valid_utf8(entry.relative_path) ||
               !chat_attachments::is_safe_relative_path(entry.relative_path)) {
      error = kFolderInvalid;
    } else if (files.size() == kFolderMaxFiles) {
      error = kFolderTooLarge;
    } else {
      auto picked =
          open_selected(folder / entry.relative_path, kChatFileLimit, prefix + entry.relative_path);
      if (!picked) {
        error = std::move(picked).error();
      } else {
        // Clamping each size to one above the limit keeps the sum from wrapping yet still trips
        // the test. With a limit of 100 and a total of 60, a file of 5000 adds 101 and the 161 is
        // refused.
        total += std::min<std::uint64_t>(picked->file.snapshot.size, kFolderMaxBytes + 1);
        if (total > kFolderMaxBytes) {
          error = kFolderTooLarge;
        } else {
          files.push_back(std::move(*picked));
        }
      }
    }
    // The callback can answer only with an action, so the reason for stopping travels in `error`
    // and is read after the walk.
    return error ? support::WalkAction::stop : support::WalkAction::proceed;
  });
  if (!walked) return fail(kFailed);
  if (error) return fail(std::move(*error));
  // A folder in which the walk found no regular file counts as invalid, not as an empty selection.
  if (files.empty()) return fail(kFolderInvalid);
  return files;
}

Json register_files(shell::ResourceTable &table, std::vector<PickedFile> files) {
  std::vector<std::shared_ptr<SelectedFile>> resources;
  resources.reserve(files.size());
  // Only the file part is moved out; the facts stay in `files` for the loop below, which pairs
  // ids[i] with files[i] and so needs ids in the order of the resources.
  for (auto &f : files) resources.push_back(std::make_shared<SelectedFile>(std::move(f.file)));
  auto ids = table.add_all(std::move(resources));
  Json out = Json::array();
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto &facts = files[i].facts;
    Json info = {{"rid", ids[i]},
                 {"name", std::move(facts.name)},
                 {"mimeType", std::move(facts.mime_type)},
                 {"lastModified", facts.last_modified}};
    if (facts.relative_path) info["relativePath"] = std::move(*facts.relative_path);
    out.push_back(std::move(info));
  }
  return out;
}

Result<std::shared_ptr<SelectedFile>> take_selected(shell::ResourceTable &table,
                                                    shell::ResourceId rid) {
  auto taken = table.take<SelectedFile>(rid);
  if (!taken) return fail(kFailed);
  return std::move(*taken);
}

Result<shell::Bytes> read_selected(const SelectedFile &file) {
  struct stat info {};
  // This first check avoids opening something else that now stands at the path; the open below
  // also refuses a symbolic link there.
  if (::lstat(file.source_path.c_str(), &info) != 0 || !same_file(info, file.snapshot))
    return fail(kFailed);
  // The status of the open descriptor closes the gap between the check and the open.
  auto opened = files::open_for_reading(file.source_path, true);
  if (!opened.ok() || !same_file(opened.info, file.snapshot)) return fail(kFailed);
  auto size = static_cast<std::uint64_t>(opened.info.st_size);
  // Refusing by the reported size comes before any allocation; the test after the read catches a
  // file that grew meanwhile.
  if (size > file.byte_limit) return fail(kTooLarge);

  shell::Bytes bytes;
  // Reading one byte past the limit tells a full file from an oversized one: with a limit of 300,
  // 301 bytes read means too large. Reserving size + 1 leaves room for the read that meets the end
  // of the file, without a second allocation.
  const std::uint64_t cap = file.byte_limit + 1;
  bytes.reserve(static_cast<std::size_t>(std::min(size + 1, cap)));
  if (files::read_up_to(opened.fd.get(), bytes, cap) != 0) return fail(kFailed);
  if (bytes.empty() && !file.allow_empty) return fail(kEmpty);
  if (bytes.size() > file.byte_limit) return fail(kTooLarge);
  return bytes;
}

Result<Json> pick_chat_attachment_files(shell::Dialogs &dialogs, shell::ResourceTable &table,
                                        const std::string &window, bool folder) {
  shell::FileDialogOptions options;
  options.parent_label = window;
  options.directories = folder;
  options.multiple = !folder;
  auto chosen = dialogs.open(options);
  if (!chosen) return fail(kFailed);
  // A dialog closed without a choice is an empty list, not a failure.
  if (!*chosen || (*chosen)->empty()) return Json::array();
  std::vector<PickedFile> files;
  if (folder) {
    // With `multiple` off for folders, the first entry is the one used.
    auto path = files::local_path((*chosen)->front());
    if (!path) return fail(kFailed);
    files = OSTREL_TRY(open_folder(*path));
  } else {
    files = OSTREL_TRY(open_entries(**chosen, [](const std::filesystem::path &path) {
      return open_selected(path, kChatFileLimit, std::nullopt);
    }));
  }
  return register_files(table, std::move(files));
}

Result<Json> pick_memory_upload_files(shell::Dialogs &dialogs, shell::ResourceTable &table,
                                      const std::string &window) {
  shell::FileDialogOptions options;
  options.parent_label = window;
  options.multiple = true;
  shell::FileFilter documents{"Documents", {}};
  // The filter is built from the same rows that find_type checks below, so the panel and the check
  // agree.
  for (std::size_t i = 0; i < kDocumentTypes; ++i)
    documents.extensions.emplace_back(kMimeTable[i].extension);
  options.filters.push_back(std::move(documents));
  auto chosen = dialogs.open(options);
  if (!chosen) return fail(kFailed);
  if (!*chosen) return Json::array();
  auto files = OSTREL_TRY(
      open_entries(**chosen, [](const std::filesystem::path &path) -> Result<PickedFile> {
        // The extension is tested again here, whatever the panel's filter let through.
        if (!find_type(path, kDocumentTypes)) return fail(kTypeUnsupported);
        return open_selected(path, kMemoryFileLimit, std::nullopt);
      }));
  return register_files(table, std::move(files));
}

Result<shell::Bytes> read_picked_local_file(shell::ResourceTable &table, shell::ResourceId rid) {
  // The file is taken before it is read, and a failed read does not put it back in the table.
  auto file = OSTREL_TRY(take_selected(table, rid));
  return read_selected(*file);
}

}  // namespace ostrel::native_file_picker
