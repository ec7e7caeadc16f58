/*
 * Saves downloaded bytes where the user chooses: save_drive_file reduces the suggested name to one
 * usable component, offers it in the save dialog, and hands the chosen local path to
 * write_download. That replaces the target through a temporary file and turns a failed step into
 * the error text.
 */
#include <string_view>

#include "files/pickers/dialog_paths.hpp"
#include "files/drive/files.hpp"
#include "files/exports/replace_file.hpp"
#include "support/sys_error.hpp"
#include "support/utf8.hpp"

namespace ostrel::drive_files {
namespace {

namespace fs = std::filesystem;
using shell::Json;

// The final name component of the suggestion, if it is usable.
std::optional<std::string> proposed_name(const std::string &suggested) {
  // The last piece that is not empty, "." or "/" wins: "a/b/" gives "b", while "a/.." ends on ".."
  // and is refused.
  fs::path path(suggested);
  std::string name;
  for (const auto &piece : path) {
    const std::string &text = piece.native();
    if (text.empty() || text == "." || text == "/") continue;
    name = text;
  }
  if (name.empty() || name == ".." || !support::is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace

Status write_download(const fs::path &target, const shell::Bytes &bytes) {
  // A path ending in a slash has an empty filename() and is refused too.
  if (target.filename().empty() || target == target.root_path()) return fail("保存路径无效");
  // Created 0600 before the umask, which the saved file keeps.
  auto failure = files::replace_through_temp(
      target, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), 0600,
      std::nullopt);
  if (!failure) return ok();
  std::string text = support::errno_text(failure->error_number);
  // Create and write failures leave the switch and get the temporary's path appended below; the
  // other two steps return their own text.
  switch (failure->step) {
    case files::ReplaceStep::create:
    case files::ReplaceStep::write:
      break;
    case files::ReplaceStep::sync:
      return fail(text);
    case files::ReplaceStep::rename:
      return fail("failed to persist temporary file: " + text);
  }
  return fail(text + " at path \"" + failure->temp.string() + "\"");
}

Result<Json> save_drive_file(shell::Dialogs &dialogs, const std::string &suggested_name,
                             const shell::Bytes &bytes) {
  auto name = proposed_name(suggested_name);
  if (!name) return fail("文件名无效");
  shell::FileDialogOptions options;
  options.file_name = *name;
  auto chosen = OSTREL_TRY(dialogs.save(options));
  if (!chosen) return Json();
  auto target = files::local_path(*chosen);
  if (!target) return fail("无法解析保存路径");
  OSTREL_TRY(write_download(*target, bytes));
  return Json(support::lossy_path_text(*target));
}

}  // namespace ostrel::drive_files
