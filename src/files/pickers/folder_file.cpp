/*
 * Decodes one folder entry and checks only its shape; neither the path nor the base64 text is
 * validated here.
 */
#include "files/pickers/folder_file.hpp"

namespace ostrel::chat_attachments {

Result<FolderFile> read_folder_file(const support::json::Value &value) {
  support::json::Record r(value, "FolderFile", 2);
  FolderFile out;
  out.path = OSTREL_TRY(r.required<std::string>("path"));
  out.base64 = OSTREL_TRY(r.required<std::string>("base64"));
  OSTREL_TRY(r.finish());
  return out;
}

}  // namespace ostrel::chat_attachments
