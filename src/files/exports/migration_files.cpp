/*
 * Checks a migration bundle and saves it to a path chosen in a dialog. migration_bytes validates
 * the request body, and save_migration asks for the path and passes the bytes to write_migration.
 * save_migration does not validate the bytes itself, so callers should run migration_bytes first.
 */
#include "files/exports/migration_files.hpp"

#include <cstring>

#include "files/pickers/dialog_paths.hpp"
#include "files/exports/replace_file.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"

namespace ostrel::migration_files {

namespace fs = std::filesystem;

Result<shell::Bytes> migration_bytes(const shell::Payload &payload,
                                     const build_variant::MigrationFormat &format) {
  const auto *bytes = std::get_if<shell::Bytes>(&payload);
  if (bytes == nullptr) return fail(kInvalid);
  // The size is checked before parsing, which bounds the parser's work. An empty body gets the
  // same error as an oversized one.
  if (bytes->empty() || bytes->size() > kMaxBundleBytes) return fail(kTooLarge);
  auto document = support::json::parse(
      std::string_view(reinterpret_cast<const char *>(bytes->data()), bytes->size()));
  if (!document || !document->is_object()) return fail(kInvalid);
  auto found_format = document->find("format");
  if (found_format == document->end() || !found_format->is_string() ||
      found_format->get_ref<const std::string &>() != format.format)
    return fail(kInvalid);
  auto version = document->find("version");
  // The number must parse as an unsigned integer, so 1.0, -1 and "1" are refused.
  if (version == document->end() || !version->is_number_unsigned() ||
      version->get<std::uint64_t>() != 1)
    return fail(kInvalid);
  return *bytes;
}

Status write_migration(const fs::path &path, std::string_view bytes) {
  // A bare file name has an empty parent and is refused, as is a path ending in a slash.
  if (!path.has_parent_path() || path.parent_path().empty() || !path.has_filename())
    return fail(kSaveFailed);
  if (auto failure = files::replace_file(path, bytes)) {
    // The system's reason goes to the log only; the caller gets the fixed code.
    log::error("app_lib::migration_files", "failed to save the migration bundle: {}",
               std::strerror(failure->error_number));
    return fail(kSaveFailed);
  }
  return ok();
}

Result<bool> save_migration(shell::Dialogs &dialogs, const shell::Bytes &bytes,
                            const std::string &display_name,
                            const build_variant::MigrationFormat &format) {
  shell::FileDialogOptions options;
  options.file_name = display_name + "." + format.extension;
  options.filters.push_back({display_name + " migration", {format.extension}});
  auto chosen = dialogs.save(options);
  if (!chosen) return fail(kSaveFailed);
  // The outer result carries a dialog error, the inner one is empty when the user cancelled.
  if (!*chosen) return false;
  auto path = files::local_path(**chosen);
  if (!path) return fail(kSaveFailed);
  OSTREL_TRY(write_migration(
      *path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size())));
  return true;
}

}  // namespace ostrel::migration_files
