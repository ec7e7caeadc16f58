#pragma once
// Saving the migration bundle that the web interface built, atomically, where
// the user chooses.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "product/build_variant.hpp"
#include "shell/dialogs.hpp"
#include "shell/request.hpp"
#include "support/result.hpp"

namespace ostrel::migration_files {

inline constexpr std::size_t kMaxBundleBytes = 128 * 1024 * 1024;
inline constexpr const char *kTooLarge = "IMPORT_MIGRATION_TOO_LARGE";
inline constexpr const char *kInvalid = "IMPORT_MIGRATION_INVALID";
inline constexpr const char *kSaveFailed = "IMPORT_MIGRATION_SAVE_FAILED";

// The raw body when it is a JSON object of the brand's migration format and
// version 1; the bytes stay as received.
Result<shell::Bytes> migration_bytes(const shell::Payload &payload,
                                     const build_variant::MigrationFormat &format);

// Through a 0600 temporary beside `path`, synced and renamed into place.
Status write_migration(const std::filesystem::path &path, std::string_view bytes);

// The panel and the write: true when saved, false when cancelled.
Result<bool> save_migration(shell::Dialogs &dialogs, const shell::Bytes &bytes,
                            const std::string &display_name,
                            const build_variant::MigrationFormat &format);

}  // namespace ostrel::migration_files
