#pragma once
// Hiding secrets: the rules the error log applies to what it writes and the
// diagnostics bundle applies to every text it packs.
//
// Two tables in redaction.cpp hold the rules: the sensitive keys (names of
// JSON keys, "name=value" pairs, "--name value" arguments and <name>
// elements that carry secrets) and the text shapes (texts that are secrets
// wherever they stand: well-known key and token formats, private keys,
// credentials after "Bearer"/"Basic", URL credentials, bare JSON Web
// Tokens). A hidden value becomes "<redacted>"; everything else is left as
// it was written.

#include <functional>
#include <string>
#include <string_view>

#include "support/json/json.hpp"

namespace ostrel::error_log {

inline constexpr std::string_view kRedacted = "<redacted>";

// The key, its ASCII letters lower-cased and "-" read as "_", holds one of
// the secret words ("token", "password", "session", ...) or is one of the
// short secret names ("auth", "sig").
bool is_sensitive_key(std::string_view key);

// A count whose name holds "token" only as "tokens" or "token_count"
// ("prompt_tokens", "max_tokens"): its value stays when it is a number.
bool is_counter_key(std::string_view key);

// The text with every secret hidden that a text shape finds, and the value
// after every sensitive name ("access_token=...", "\"apiKey\": \"...\"",
// "--password ...", "<password>...</password>", the rest of the line after
// "Authorization:" or "Cookie:", a password to the end of its value).
std::string scrub_text(std::string_view text);

// A copy of a JSON value with its secrets hidden: in objects a sensitive
// key's value (of any type; a counter's number stays), the second element of
// a [name, value] pair and the "value" of a {"name", "value"} object that
// name a sensitive header, the element after a "--name" argument that names
// a secret; keys go through scrub_text, every other string through `text`. A
// value that is not an object is never replaced whole.
support::json::Value redact_tree(const support::json::Value &value,
                                 const std::function<std::string(std::string_view)> &text);

// redact_tree with scrub_text: secrets hidden, nothing cut.
support::json::Value redact_value(const support::json::Value &value);

// Text that redaction can work on: valid UTF-8 without NUL bytes.
bool is_redactable_text(std::string_view text);

// Where a private key's body starts in `text` at or after `from`: just past
// a "-----BEGIN ... PRIVATE KEY-----" marker; npos when there is none.
std::size_t private_key_body(std::string_view text, std::size_t from = 0);

}  // namespace ostrel::error_log
