#pragma once
// The web interface's error reports: one JSON line per report in a daily file
// "<YYYYMMDD>-error.log" of the data home, long texts cut and secrets hidden.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "diagnostics/payloads.hpp"
#include "diagnostics/redaction.hpp"
#include "support/json/json.hpp"
#include "support/result.hpp"
#include "support/time.hpp"

namespace ostrel::error_log {

inline constexpr std::size_t kMaxTextChars = 16000;

// At most 16000 Unicode scalar values stay; a longer text keeps its first
// 16000 and gains "...<truncated N chars>".
std::string truncate_text(std::string_view text);

// Strings cut and scrubbed, arrays element by element, objects through
// redact_secrets; other values stay.
support::json::Value sanitize_value(const support::json::Value &value);

// The object rebuilt by redact_tree with texts cut and scrubbed.
support::json::Value redact_secrets(const support::json::Value &object);

// The line's object (keys in byte order when written).
support::json::Value entry_object(const ErrorLogPayload &payload, std::string_view timestamp);

// Appends the payload as one line, stamped and named by `now` (the current
// time by default); gives the file's path.
Result<std::filesystem::path> append_error_log_to_home(const std::filesystem::path &home,
                                                       const ErrorLogPayload &payload,
                                                       support::SystemTime now);
Result<std::filesystem::path> append_error_log_to_home(const std::filesystem::path &home,
                                                       const ErrorLogPayload &payload);

// Body of append_error_log: {ok: true, path} or the command's error text.
Result<support::json::Value> append_command(const Result<std::filesystem::path> &data_home,
                                            const ErrorLogPayload &payload);

}  // namespace ostrel::error_log
