#pragma once
// Images of a chat: saving one the web interface holds, and reading the
// source of a local SVG file.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/dialogs.hpp"
#include "shell/types.hpp"
#include "support/result.hpp"

namespace ostrel::chat_images {

inline constexpr std::size_t kMaxBase64Chars = 27962028;
inline constexpr std::size_t kMaxImageBytes = 20 * 1024 * 1024;
inline constexpr std::size_t kMaxStemChars = 120;
inline constexpr std::size_t kMaxSvgBytes = 1024 * 1024;
inline constexpr std::string_view kSaveTaskFailed = "保存图片任务失败: ";
inline constexpr const char *kSvgTaskFailed = "读取 SVG 任务失败";

// The decoded image when its leading bytes carry exactly the declared type.
Result<shell::Bytes> decode_image(const std::string &mime, const std::string &base64);

// The proposed name: the suggestion's last component without its extension,
// cleaned and cut to 120 characters, with the type's extension.
std::string image_filename(const std::string &suggested, const std::string &mime,
                           const std::string &display_name);

// Appends up to `limit` characters of `stem`, unsafe ones as "_".
void sanitize_stem(std::string_view stem, std::size_t limit, std::string &out);

// Through a 0600 temporary beside `path`, synced and renamed into place.
Status write_image(const std::filesystem::path &path, const shell::Bytes &bytes);

// Checks the image, asks for a place, writes. Null when cancelled, else {path}.
Result<shell::Json> save_chat_image(shell::Dialogs &dialogs, const std::string &suggested,
                                    const std::string &mime, const std::string &base64,
                                    const std::string &display_name);

// The text of a local SVG file of at most 1 MiB.
Result<std::string> read_svg_text(const std::string &path);

}  // namespace ostrel::chat_images
