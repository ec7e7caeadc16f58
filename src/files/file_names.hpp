#pragma once
// Which names may be written into a chat workspace, and which relative paths
// may be recreated below a directory. The rules are those of the strictest
// desktop file system, so a path accepted here can be recreated anywhere.
// Pure text functions: no file system, no state, no failure.

#include <string>
#include <string_view>

namespace ostrel::chat_attachments {

// True when the "/"-separated relative path is at most 4,096 bytes, has at
// most 32 pieces, and no piece is empty, ends in a space or a full stop,
// holds a control character or one of < > : " \ | ? *, or is a Windows
// device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9 and the superscript forms).
bool is_safe_relative_path(std::string_view path);

// Every character that is neither alphanumeric (Unicode) nor one of
// space - . _ becomes "_"; one character in gives one character out.
std::string sanitize_name_chars(std::string_view name);

// The staging name: "input-", then the sanitised name trimmed of full stops
// and spaces, its stem cut to 200 bytes and an extension of up to 33 bytes
// kept whole.
std::string attachment_file_name(std::string_view name);

}  // namespace ostrel::chat_attachments
