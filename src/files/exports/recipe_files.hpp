#pragma once
// Saving a recipe as Markdown or as a zip bundle where the user chooses.

#include <optional>
#include <string>
#include <string_view>

#include "shell/dialogs.hpp"
#include "shell/request.hpp"
#include "support/result.hpp"

namespace ostrel::recipe_files {

inline constexpr std::string_view kBundleNameHeader = "x-veltan-recipe-bundle-filename";
inline constexpr std::string_view kDefaultBundleName = "recipe-bundle.zip";

// The raw body's bytes; refuses a JSON body and an empty one.
Result<shell::Bytes> recipe_bundle_content(const shell::Payload &payload);

// The proposed bundle name from the header's unpadded URL-safe base64 of a
// UTF-8 name: trimmed, cleaned, ".zip" appended when missing.
std::string recipe_bundle_filename(const std::string *header_value);

// Each control character and each of < > : " / \ | ? * replaced by "_".
std::string sanitize_file_name(std::string_view text);

// Answers true when saved, false when the panel was cancelled.
Result<bool> save_recipe_file(shell::Dialogs &dialogs, const std::string &suggested_filename,
                              const std::string &content);
Result<bool> save_recipe_bundle_file(shell::Dialogs &dialogs, const shell::Payload &payload,
                                     const shell::Headers &headers);

}  // namespace ostrel::recipe_files
