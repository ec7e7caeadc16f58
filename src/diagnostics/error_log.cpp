#include "diagnostics/error_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/build_variant.hpp"
#include "support/sys_error.hpp"
#include "support/time.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::error_log {
namespace {

namespace json = support::json;

constexpr std::string_view kSecretWords[] = {"api_key",  "apikey", "authorization", "cookie",
                                             "password", "secret", "token",         "credential"};

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool contains_ignore_case(std::string_view text, std::string_view word) {
  std::string folded;
  for (char c : text) folded += lower(c);
  return folded.find(word) != std::string::npos;
}

// Characters of a credential after "Bearer " (RFC 6750 token68) or inside an
// unquoted "name=value".
bool is_token_char(char c) {
  return is_word_char(c) || c == '.' || c == '~' || c == '+' || c == '/' || c == '=' || c == '%';
}

bool ends_value(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '&' || c == ';' || c == ',' ||
         c == '"' || c == '\'' || c == ')' || c == ']' || c == '}' || c == '<';
}

// "<name>" or "<name>": followed by "=" or ":" and a value; returns where the
// value starts (after an opening quote, if any) or npos.
struct ValueSpan {
  std::size_t start = std::string_view::npos;
  std::size_t end = 0;
};

ValueSpan value_after_name(std::string_view text, std::size_t pos, bool to_line_end) {
  std::size_t i = pos;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;  // end of a quoted name
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || (text[i] != '=' && text[i] != ':')) return {};
  const bool colon = text[i] == ':';
  ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
    const char quote = text[i++];
    std::size_t end = i;
    while (end < text.size() && text[end] != quote) {
      if (text[end] == '\\' && end + 1 < text.size()) ++end;
      ++end;
    }
    return end > i ? ValueSpan{i, end} : ValueSpan{};
  }
  std::size_t end = i;
  if (colon && to_line_end) {
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
  } else {
    while (end < text.size() && !ends_value(text[end])) ++end;
  }
  return end > i ? ValueSpan{i, end} : ValueSpan{};
}

json::Value sanitize_string(const std::string &text) { return truncate_text(scrub_text(text)); }

bool is_header_name(const json::Value &value) {
  return value.is_string() && is_sensitive_key(value.get_ref<const std::string &>());
}

}  // namespace

std::string truncate_text(std::string_view text) {
  std::size_t chars = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (chars == kMaxTextChars) cut = i;
    ++chars;
  }
  if (chars <= kMaxTextChars) return std::string(text);
  std::string out(text.substr(0, cut));
  out += "...<truncated " + std::to_string(chars - kMaxTextChars) + " chars>";
  return out;
}

bool is_sensitive_key(std::string_view key) {
  std::string folded;
  folded.reserve(key.size());
  for (char c : key) folded += c == '-' ? '_' : lower(c);
  for (std::string_view word : kSecretWords)
    if (folded.find(word) != std::string::npos) return true;
  return false;
}

std::string scrub_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_word_char(text[i]) || (i > 0 && is_word_char(text[i - 1]))) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_word_char(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    out += word;
    if (equals_ignore_case(word, "bearer") || equals_ignore_case(word, "basic")) {
      std::size_t j = end;
      while (j < text.size() && text[j] == ' ') ++j;
      std::size_t k = j;
      while (k < text.size() && is_token_char(text[k])) ++k;
      if (j > end && k > j) {
        out += text.substr(end, j - end);
        out += kRedacted;
        i = k;
        continue;
      }
    } else if (is_sensitive_key(word)) {
      const bool whole_line =
          contains_ignore_case(word, "cookie") || contains_ignore_case(word, "authorization");
      const ValueSpan span = value_after_name(text, end, whole_line);
      if (span.start != std::string_view::npos) {
        out += text.substr(end, span.start - end);
        out += kRedacted;
        i = span.end;
        continue;
      }
    }
    i = end;
  }
  return out;
}

json::Value sanitize_value(const json::Value &value) {
  if (value.is_string()) return sanitize_string(value.get_ref<const std::string &>());
  if (value.is_array()) {
    // A header list given as [name, value] pairs.
    if (value.size() == 2 && is_header_name(value[0]) && !value[1].is_null())
      return json::Value::array({sanitize_value(value[0]), kRedacted});
    json::Value out = json::Value::array();
    for (const auto &element : value) out.push_back(sanitize_value(element));
    return out;
  }
  if (value.is_object()) return redact_secrets(value);
  return value;
}

json::Value redact_secrets(const json::Value &object) {
  json::Value out = json::Value::object();
  // {"name": "Authorization", "value": "..."}, the shape of recorded headers.
  bool header_entry = false;
  for (const char *name_key : {"name", "key", "header"}) {
    auto it = object.find(name_key);
    if (it != object.end() && is_header_name(*it)) header_entry = true;
  }
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (is_sensitive_key(it.key()) || (header_entry && it.key() == "value"))
      out[it.key()] = kRedacted;
    else
      out[it.key()] = sanitize_value(it.value());
  }
  return out;
}

json::Value entry_object(const ErrorLogPayload &payload, std::string_view timestamp) {
  json::Value out = json::Value::object();
  if (payload.component) out["component"] = sanitize_string(*payload.component);
  if (payload.details) out["details"] = sanitize_value(*payload.details);
  if (payload.error) out["error"] = sanitize_value(*payload.error);
  out["level"] = payload.level ? sanitize_string(*payload.level) : json::Value("error");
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
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  if (ec) return fail(ec.message());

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

  support::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return fail(support::errno_text(errno));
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
