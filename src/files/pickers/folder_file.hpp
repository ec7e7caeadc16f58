#pragma once
// One file of a staged chat folder as the web interface sends it.

#include <string>

#include "support/json/json.hpp"

namespace ostrel::chat_attachments {

struct FolderFile {
  std::string path;    // relative to the folder, "/" as separator
  std::string base64;  // the content
};

// An object with `path` and `base64` (other keys ignored), or a two-element array.
Result<FolderFile> read_folder_file(const support::json::Value &value);

}  // namespace ostrel::chat_attachments

namespace ostrel::support::json {
template <>
struct Reader<chat_attachments::FolderFile> {
  static Result<chat_attachments::FolderFile> read(const Value &v) {
    return chat_attachments::read_folder_file(v);
  }
};
}  // namespace ostrel::support::json
