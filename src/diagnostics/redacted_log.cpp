#include "diagnostics/redacted_log.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "diagnostics/redaction.hpp"
#include "support/json/json.hpp"

namespace ostrel::error_log {
namespace {

namespace json = support::json;

// A private key longer than this many lines is not one.
constexpr std::size_t kMaxKeyLines = 256;
// Shorter runs of base64 characters inside a key's lines are left as words.
constexpr std::size_t kMinKeyRun = 16;

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool is_number_start(char c) { return c == '-' || (c >= '0' && c <= '9'); }

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The numbers of a valid JSON text as written, in document order.
std::vector<std::string_view> number_texts(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
    } else if (is_number_start(text[i])) {
      const std::size_t start = i;
      while (i < text.size() && is_number_char(text[i])) ++i;
      out.push_back(text.substr(start, i - start));
    } else {
      ++i;
    }
  }
  return out;
}

// The value with each number replaced by its index in document order, so
// that the texts survive redaction, which never makes numbers of its own.
json::Value indexed(const json::Value &value, std::uint64_t &next) {
  if (value.is_number()) return json::Value(next++);
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const auto &element : value) out.push_back(indexed(element, next));
    return out;
  }
  if (value.is_object()) {
    json::Value out = json::Value::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = indexed(it.value(), next);
    return out;
  }
  return value;
}

std::string scalar_text(const json::Value &value) {
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// Written as write_compact (indent < 0) or write_pretty would, each index
// by the number text it stands for.
void write_with_numbers(const json::Value &value, const std::vector<std::string_view> &numbers,
                        int indent, int depth, std::string &out) {
  const auto newline = [&](int level) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent * level), ' ');
  };
  if (value.is_number_unsigned()) {
    out += numbers.at(value.get<std::uint64_t>());
  } else if (value.is_array() || value.is_object()) {
    const bool object = value.is_object();
    if (value.empty()) {
      out += object ? "{}" : "[]";
      return;
    }
    out += object ? '{' : '[';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      if (object) {
        out += scalar_text(json::Value(it.key()));
        out += indent < 0 ? ":" : ": ";
      }
      write_with_numbers(it.value(), numbers, indent, depth + 1, out);
    }
    newline(depth);
    out += object ? '}' : ']';
  } else {
    out += scalar_text(value);
  }
}

// The JSON text redacted, or none when it is not JSON. `indent` as in
// write_with_numbers; `same` when nothing was hidden.
std::optional<std::string> redact_json(std::string_view text, int indent, bool &same) {
  auto parsed = json::parse(text);
  if (!parsed.ok()) return std::nullopt;
  std::uint64_t next = 0;
  const json::Value source = indexed(*parsed, next);
  const json::Value redacted = redact_value(source);
  same = redacted == source;
  if (same) return std::string(text);
  std::string out;
  write_with_numbers(redacted, number_texts(text), indent, 0, out);
  return out;
}

bool is_base64_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// A line of a private key's body: its base64 runs hidden; `hid` when there
// were any.
std::string hide_key_runs(std::string_view line, bool &hid) {
  std::string out;
  hid = false;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t end = i;
    while (end < line.size() && is_base64_char(line[end])) ++end;
    if (end - i >= kMinKeyRun) {
      out += kRedacted;
      hid = true;
    } else {
      out += line.substr(i, end - i);
    }
    if (end < line.size()) out += line[end++];
    i = end;
  }
  return out;
}

// Lines inside a key that carry no base64: blank ones and PEM headers.
bool is_key_header(std::string_view line) {
  const std::size_t text = line.find_first_not_of(" \t");
  if (text == std::string_view::npos) return true;
  line.remove_prefix(text);
  return line.starts_with("Proc-Type:") || line.starts_with("DEK-Info:");
}

// The text begins a private key that it does not end.
bool leaves_key_open(std::string_view text) {
  std::size_t last = std::string_view::npos;
  for (std::size_t body = private_key_body(text); body != std::string_view::npos;
       body = private_key_body(text, body))
    last = body;
  return last != std::string_view::npos && text.find("-----END", last) == std::string_view::npos;
}

}  // namespace

std::string redact_log_line(std::string_view line) {
  const std::string_view body = without_line_end(line);
  const std::string_view ending = line.substr(body.size());
  if (!body.empty() && (body.front() == '{' || body.front() == '[')) {
    bool same = false;
    if (auto redacted = redact_json(body, -1, same)) {
      if (same) return std::string(line);
      return *redacted + std::string(ending);
    }
  }
  return scrub_text(body) + std::string(ending);
}

std::string redact_document(std::string_view text) {
  bool same = false;
  if (auto redacted = redact_json(text, 2, same)) return same ? *redacted : *redacted + "\n";
  return scrub_text(text);
}

std::string LogRedactor::line(std::string_view line) {
  const std::string_view body = without_line_end(line);
  const std::string ending(line.substr(body.size()));
  std::size_t rest = 0;  // where the text after a key that ends here starts
  std::string out;
  if (key_lines_left_ > 0) {
    --key_lines_left_;
    const std::size_t end = std::min(body.find("-----END"), body.size());
    bool hid = false;
    std::string hidden = hide_key_runs(body.substr(0, end), hid);
    if (end < body.size()) {
      key_lines_left_ = 0;
      rest = end;
      out = redact_log_line(hidden + std::string(line.substr(end)));
    } else if (hid || is_key_header(body)) {
      return redact_log_line(hidden + ending);
    } else {
      key_lines_left_ = 0;  // not a key's line: the key ended unseen
      out = redact_log_line(line);
    }
  } else {
    out = redact_log_line(line);
  }
  if (leaves_key_open(body.substr(rest))) key_lines_left_ = kMaxKeyLines;
  return out;
}

}  // namespace ostrel::error_log
