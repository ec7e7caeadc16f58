#include "diagnostics/redaction.hpp"

#include <cstddef>
#include <optional>

#include "shell/types.hpp"
#include "support/utf8.hpp"

namespace ostrel::error_log {
namespace {

namespace json = support::json;

// Matched against the key with its ASCII letters lower-cased and "-" read
// as "_": a word anywhere in it, or with `whole_key` the key itself.
struct KeyPattern {
  std::string_view text;
  bool whole_key = false;
};

constexpr KeyPattern kSensitiveKeys[] = {
    {"api_key"},
    {"apikey"},
    {"authorization"},
    {"cookie"},
    {"password"},
    {"secret"},
    {"token"},
    {"credential"},
    {"passwd"},
    {"session"},      // sessionId, session_token, x-session
    {"sessid"},       // PHPSESSID and the like
    {"private_key"},
    {"privatekey"},
    {"x_auth"},       // x-auth, x-auth-key
    {"signature"},    // X-Amz-Signature, X-Goog-Signature, Signature
    {"auth", true},
    {"sig", true},    // the signature of a shared-access URL
};

// A secret found in a text: the bytes [from, to) are hidden.
struct Found {
  std::size_t from = 0;
  std::size_t to = 0;
};

// Tried at the start of every word (a run of letters, digits, "_" and "-")
// of a text; `word_end` is where that word ends.
using TextFinder = std::optional<Found> (*)(std::string_view text, std::size_t word_start,
                                            std::size_t word_end);

struct TextPattern {
  std::string_view name;
  TextFinder find;
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_word_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }

std::string fold_key(std::string_view key) {
  std::string folded;
  folded.reserve(key.size());
  for (char c : key) folded += c == '-' ? '_' : lower(c);
  return folded;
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

bool ends_authority(char c) {
  return c == '/' || c == '?' || c == '#' || c == '\\' || c == ' ' || c == '\t' || c == '\r' ||
         c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

std::optional<Found> find_scheme_credential(std::string_view text, std::size_t start,
                                            std::size_t end) {
  const std::string_view word = text.substr(start, end - start);
  if (!shell::iequals_ascii(word, "bearer") && !shell::iequals_ascii(word, "basic")) return {};
  std::size_t from = end;
  while (from < text.size() && text[from] == ' ') ++from;
  std::size_t to = from;
  while (to < text.size() && is_token_char(text[to])) ++to;
  if (from == end || to == from) return {};
  return Found{from, to};
}

std::optional<Found> find_url_password(std::string_view text, std::size_t start, std::size_t) {
  std::size_t i = start;
  while (i < text.size() && (is_alnum(text[i]) || text[i] == '+' || text[i] == '.' || text[i] == '-'))
    ++i;
  if (text.substr(i, 3) != "://") return {};
  const std::size_t authority = i + 3;
  std::size_t stop = authority;
  while (stop < text.size() && !ends_authority(text[stop])) ++stop;
  // The last "@" ends the credentials, as URL parsers read it.
  const std::size_t at = text.substr(authority, stop - authority).rfind('@');
  if (at == std::string_view::npos) return {};
  const std::size_t colon = text.substr(authority, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return {};
  return Found{authority + colon + 1, authority + at};
}

bool is_base64url(char c) { return is_alnum(c) || c == '-' || c == '_'; }

std::optional<Found> find_bare_jwt(std::string_view text, std::size_t start, std::size_t) {
  // The header is a base64url JSON object, so it begins "eyJ"; header and
  // payload are never short, the signature may be empty.
  constexpr std::size_t kMinPart = 8;
  if (text.substr(start, 3) != "eyJ") return {};
  std::size_t i = start;
  for (int part = 0; part < 3; ++part) {
    const std::size_t part_start = i;
    while (i < text.size() && is_base64url(text[i])) ++i;
    if (part == 2) break;
    if (i - part_start < kMinPart || i >= text.size() || text[i] != '.') return {};
    ++i;
  }
  // An encrypted token has five parts.
  while (i + 1 < text.size() && text[i] == '.' && is_base64url(text[i + 1])) {
    ++i;
    while (i < text.size() && is_base64url(text[i])) ++i;
  }
  while (i < text.size() && text[i] == '=') ++i;
  return Found{start, i};
}

// Where the value after a name starts and ends: the name (possibly the end
// of a quoted one), spaces, "=" or ":", spaces, then a quoted value or one
// that runs to a delimiter (to the line's end when `to_line_end` and ":").
std::optional<Found> value_after_name(std::string_view text, std::size_t pos, bool to_line_end) {
  std::size_t i = pos;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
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
    if (end == i) return {};
    return Found{i, end};
  }
  std::size_t end = i;
  if (colon && to_line_end) {
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
  } else {
    while (end < text.size() && !ends_value(text[end])) ++end;
  }
  if (end == i) return {};
  return Found{i, end};
}

std::optional<Found> find_named_value(std::string_view text, std::size_t start, std::size_t end) {
  const std::string_view word = text.substr(start, end - start);
  if (!is_sensitive_key(word)) return {};
  const std::string folded = fold_key(word);
  const bool whole_line = folded.find("cookie") != std::string::npos ||
                          folded.find("authorization") != std::string::npos;
  return value_after_name(text, end, whole_line);
}

constexpr TextPattern kTextPatterns[] = {
    {"authorization scheme", find_scheme_credential},  // Bearer <credential>, Basic <credential>
    {"URL password", find_url_password},              // scheme://user:<password>@host
    {"bare JWT", find_bare_jwt},                      // eyJ<header>.eyJ<payload>.<signature>
    {"sensitive name", find_named_value},             // <name>=<value>, "<name>": "<value>"
};

bool is_header_name(const json::Value &value) {
  return value.is_string() && is_sensitive_key(value.get_ref<const std::string &>());
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

bool is_sensitive_key(std::string_view key) {
  const std::string folded = fold_key(key);
  for (const KeyPattern &pattern : kSensitiveKeys) {
    if (pattern.whole_key ? folded == pattern.text
                          : folded.find(pattern.text) != std::string::npos)
      return true;
  }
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
    std::optional<Found> found;
    for (const TextPattern &pattern : kTextPatterns)
      if ((found = pattern.find(text, i, end))) break;
    if (found) {
      out += text.substr(i, found->from - i);
      out += kRedacted;
      i = found->to;
      continue;
    }
    out += text.substr(i, end - i);
    i = end;
  }
  return out;
}

json::Value redact_tree(const json::Value &value,
                        const std::function<std::string(std::string_view)> &text) {
  if (value.is_string()) return text(value.get_ref<const std::string &>());
  if (value.is_array()) {
    // A header list given as [name, value] pairs.
    if (value.size() == 2 && is_header_name(value[0]) && !value[1].is_null())
      return json::Value::array({redact_tree(value[0], text), kRedacted});
    json::Value out = json::Value::array();
    for (const auto &element : value) out.push_back(redact_tree(element, text));
    return out;
  }
  if (!value.is_object()) return value;
  json::Value out = json::Value::object();
  // {"name": "Authorization", "value": "..."}, the shape of recorded headers.
  bool header_entry = false;
  for (const char *name_key : {"name", "key", "header"}) {
    auto it = value.find(name_key);
    if (it != value.end() && is_header_name(*it)) header_entry = true;
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (is_sensitive_key(it.key()) || (header_entry && it.key() == "value"))
      out[it.key()] = kRedacted;
    else
      out[it.key()] = redact_tree(it.value(), text);
  }
  return out;
}

json::Value redact_value(const json::Value &value) {
  return redact_tree(value, scrub_text);
}

bool is_redactable_text(std::string_view text) {
  return text.find('\0') == std::string_view::npos && support::is_valid_utf8(text);
}

std::string redact_log_line(std::string_view line) {
  const std::string_view body = without_line_end(line);
  const std::string_view ending = line.substr(body.size());
  if (!body.empty() && (body.front() == '{' || body.front() == '[')) {
    if (auto parsed = json::parse(body); parsed.ok()) {
      json::Value redacted = redact_value(*parsed);
      if (redacted == *parsed) return std::string(line);
      return json::write_compact(redacted) + std::string(ending);
    }
  }
  return scrub_text(body) + std::string(ending);
}

std::string redact_document(std::string_view text) {
  if (auto parsed = json::parse(text); parsed.ok()) {
    json::Value redacted = redact_value(*parsed);
    if (redacted == *parsed) return std::string(text);
    return json::write_pretty(redacted);
  }
  return scrub_text(text);
}

}  // namespace ostrel::error_log
