#pragma once
// Hiding secrets: the rules the error log applies to what it writes and the
// diagnostics bundle applies to every text it packs.
//
// Two tables in redaction.cpp hold the rules: the sensitive keys (names of
// JSON keys, "name=value" and "Name: value" pairs that carry secrets) and the
// text patterns (shapes of text that are secrets wherever they stand). A
// hidden value becomes "<redacted>".

#include <functional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace ostrel::error_log {

inline constexpr std::string_view kRedacted = "<redacted>";

// The key, its ASCII letters lower-cased and "-" read as "_", holds one of
// the secret words ("token", "password", "session", ...) or is one of the
// short secret names ("auth", "sig").
bool is_sensitive_key(std::string_view key);

// The text with every secret hidden that a text pattern finds: the
// credential of "Bearer"/"Basic", the password in "scheme://user:pw@host",
// a bare JSON Web Token, and the value after a sensitive name
// ("access_token=...", "X-Amz-Signature=...", "\"apiKey\": \"...\"", the
// rest of the line after "Authorization:" or "Cookie:").
std::string scrub_text(std::string_view text);

// A copy of a JSON value with its secrets hidden: in objects a sensitive
// key's value (of any type), the second element of a [name, value] pair and
// the "value" of a {"name", "value"} object that name a sensitive header;
// every other string goes through `text`. A value that is not an object is
// never replaced whole.
support::json::Value redact_tree(const support::json::Value &value,
                                 const std::function<std::string(std::string_view)> &text);

// redact_tree with scrub_text: secrets hidden, nothing cut.
support::json::Value redact_value(const support::json::Value &value);

// Text that redaction can work on: valid UTF-8 without NUL bytes.
bool is_redactable_text(std::string_view text);

// One line of a log (with its line end, if any) with its secrets hidden: a
// JSON line through redact_value, any other through scrub_text. A line with
// nothing to hide comes back byte for byte.
std::string redact_log_line(std::string_view line);

// A whole document (a JSON record, else text) with its secrets hidden; one
// with nothing to hide comes back byte for byte.
std::string redact_document(std::string_view text);

}  // namespace ostrel::error_log
