/*
 * Turns one error report into a line of JSON and appends it to a day-named file in the data home.
 * append_command wraps append_error_log_to_home, which takes the timestamp and the file name from
 * one instant, has entry_object build the record and writes it out. Payload texts are scrubbed and
 * cut while the object is built, before anything is serialised. No state is held between calls:
 * the file is opened again for each report.
 */
#include "diagnostics/error_log.hpp"

#include <unistd.h>

#include <cerrno>

#include "product/build_variant.hpp"
#include "support/fs/private_files.hpp"
#include "support/sys_error.hpp"
#include "support/time.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::error_log {
namespace {

namespace json = support::json;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A text as the log keeps it: its secrets hidden, then cut.
std::string sanitize_string(std::string_view text) { return truncate_text(scrub_text(text)); }

}  // namespace

// Counts the bytes that start a UTF-8 character, so the cut does not fall inside one. The scan
// goes on past the limit because the suffix needs the full count: 16,005 characters keep 16,000
// and end in "...<truncated 5 chars>".
std::string truncate_text(std::string_view text) {
  std::size_t chars = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    // Only a 16,001st character moves the cut, and the byte where it begins is the first one
    // dropped; exactly 16,000 come back unchanged.
    if (chars == kMaxTextChars) cut = i;
    ++chars;
  }
  if (chars <= kMaxTextChars) return std::string(text);
  std::string out(text.substr(0, cut));
  out += "...<truncated " + std::to_string(chars - kMaxTextChars) + " chars>";
  return out;
}

json::Value sanitize_value(const json::Value &value) {
  return redact_tree(value, sanitize_string);
}

json::Value redact_secrets(const json::Value &object) { return sanitize_value(object); }

// Optional parts that the payload lacks get no key at all, except the level, which becomes
// "error".
json::Value entry_object(const ErrorLogPayload &payload, std::string_view timestamp) {
  json::Value out = json::Value::object();
  if (payload.component) out["component"] = sanitize_string(*payload.component);
  if (payload.details) out["details"] = sanitize_value(*payload.details);
  if (payload.error) out["error"] = sanitize_value(*payload.error);
  out["level"] = payload.level ? sanitize_string(*payload.level) : std::string("error");
  out["message"] = sanitize_string(payload.message);
  out["pid"] = static_cast<std::int64_t>(::getpid());
  if (payload.request) out["request"] = sanitize_value(*payload.request);
  if (payload.response) out["response"] = sanitize_value(*payload.response);
  out["source"] = sanitize_string(payload.source);
  out["timestamp"] = std::string(timestamp);
  return out;
}

Result<std::filesystem::path> append_error_log_to_home(const std::filesystem::path &home,
                                                       const ErrorLogPayload &payload,
                                                       support::SystemTime now) {
  // The home may be a link the user made; it is followed.
  OSTREL_TRY(support::ensure_private_dir(home, support::FinalLink::follow));

  // Stamp and name come from the same civil time, so a line carries the date of the file it is in.
  // When local time cannot be had, both switch to UTC together.
  auto civil = support::local_civil_time(now);
  std::string timestamp;
  std::string name;
  if (civil.ok()) {
    timestamp = support::format_rfc3339(*civil);
    name = support::format_compact_date(*civil) + "-error.log";
  } else {
    const auto utc = support::utc_civil_time(now);
    timestamp = support::format_date(utc) + " " + support::format_time_of_day(utc) + " +00:00";
    name = support::format_compact_date(utc) + "-error.log";
  }
  const std::filesystem::path path = home / name;
  const std::string line =
      json::write_sorted_compact(entry_object(payload, timestamp)) + "\n";

  // A log left readable by an earlier version is closed before more is added.
  const support::UniqueFd fd = OSTREL_TRY(support::open_private_append(path));
  // A write may take only part of the line; the rest follows from where it stopped, and an
  // interrupted call is repeated.
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd.get(), line.data() + written, line.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(support::errno_text(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return path;
}

Result<std::filesystem::path> append_error_log_to_home(const std::filesystem::path &home,
                                                       const ErrorLogPayload &payload) {
  return append_error_log_to_home(home, payload, std::chrono::system_clock::now());
}

Result<json::Value> append_command(const Result<std::filesystem::path> &data_home,
                                   const ErrorLogPayload &payload) {
  if (!data_home.ok()) return fail(data_home.error());
  auto path = append_error_log_to_home(*data_home, payload);
  if (!path.ok())
    return fail("failed to append " + build_variant::brand().display_name +
                " error log: " + path.error());
  json::Value out = json::Value::object();
  out["ok"] = true;
  out["path"] = path->string();
  return out;
}

}  // namespace ostrel::error_log
