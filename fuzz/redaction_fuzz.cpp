// Redaction, the last guard before a bundle leaves the machine: a secret
// planted at any position of a fuzzed log line, log, text record or JSON
// record never comes out of the redaction the bundle applies; a JSON line
// stays a JSON line.
//
// Input: one byte choosing the form and the secret, two bytes of position,
// then the text. The secret's own characters come from a hash of the text,
// so the text cannot hold them beforehand and every sighting is a leak.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics/redacted_log.hpp"
#include "diagnostics/redaction.hpp"
#include "fuzz_check.hpp"
#include "support/json/json.hpp"

namespace json = ostrel::support::json;
namespace el = ostrel::error_log;

namespace {

// A secret in the shape one program or another logs it: `before` + the
// secret's characters + `after`.
struct Shape {
  const char *before;
  const char *after;
  std::size_t length;
};

constexpr Shape kShapes[] = {
    {"ghp_", "", 36},
    {"github_pat_", "", 40},
    {"AKIA", "", 16},
    {"xoxb-", "", 24},
    {"sk-proj-", "", 32},
    {"password=", "", 20},
    {"password: ", "", 20},
    {"Authorization: Bearer ", "", 24},
    {"Authorization=Bearer ", "", 24},
    {"Bearer ", "", 24},
    {"--token ", "", 20},
    {"--password=", "", 20},
    {"https://user:", "@host.example/", 20},
    {"https://ghp_", "@host.example/", 36},
    {"-----BEGIN PRIVATE KEY----- ", " -----END PRIVATE KEY-----", 40},
    {"-----BEGIN RSA PRIVATE KEY-----\n", "\n-----END RSA PRIVATE KEY-----", 48},
    {"access_token%3D", "%26state%3Dx", 20},
    {"<password>", "</password>", 20},
    {"\"password\":\"", "\"", 20},
    {"\\\"apiKey\\\":\\\"", "\\\"", 20},
    {"{\"\\u0070assword\": \"", "\"}", 20},
    {"sessionId=", "; Path=/", 20},
};

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kUpperDigit = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Characters of `alphabet` drawn from the hash of the text, after an
// upper-case letter and a digit, so that the secret has a credential's shape.
std::string secret_chars(std::string_view text, std::size_t length, std::string_view alphabet) {
  std::uint64_t state = fnv1a(text) | 1;
  std::string out = "K7";
  while (out.size() < length) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out += alphabet[state % alphabet.size()];
  }
  return out;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// `at` moved back to the start of a character.
std::size_t boundary(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && is_continuation(text[at])) --at;
  return at;
}

std::string planted_at(std::string_view text, std::size_t at, const std::string &plant) {
  at = boundary(text, at % (text.size() + 1));
  return std::string(text.substr(0, at)) + " " + plant + " " + std::string(text.substr(at));
}

// The text with its line feeds and other controls shown as escapes.
std::string shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void check_absent(const std::string &in, const std::string &out, const std::string &secret) {
  if (out.find(secret) != std::string::npos)
    std::fprintf(stderr, "planted:  %s\nredacted: %s\n", shown(in).c_str(), shown(out).c_str());
  FUZZ_CHECK(out.find(secret) == std::string::npos);
}

// The lines of a log.
std::vector<std::string_view> lines_of(std::string_view log) {
  std::vector<std::string_view> out;
  while (!log.empty()) {
    const std::size_t feed = log.find('\n');
    const std::size_t take = feed == std::string_view::npos ? log.size() : feed + 1;
    out.push_back(log.substr(0, take));
    log.remove_prefix(take);
  }
  return out;
}

// The lines of a log that reach the redaction in the bundle: its text lines.
std::string text_lines(std::string_view log) {
  std::string out;
  for (std::string_view line : lines_of(log))
    if (el::is_redactable_text(line)) out += line;
  return out;
}

// As the bundle does: line by line, through one redactor.
std::string redact_log(std::string_view log) {
  el::LogRedactor redactor;
  std::string out;
  for (std::string_view line : lines_of(log)) out += redactor.line(line);
  return out;
}

// The strings of a JSON value, in document order.
void strings_of(json::Value &value, std::vector<json::Value *> &out) {
  if (value.is_string()) {
    out.push_back(&value);
  } else if (value.is_array() || value.is_object()) {
    for (auto &element : value) strings_of(element, out);
  }
}

void check_json_record(json::Value record, std::size_t at, const std::string &plant,
                       const std::string &secret, bool as_key) {
  std::vector<json::Value *> strings;
  strings_of(record, strings);
  if (as_key && record.is_object()) {
    record[" " + plant + " "] = 1;
  } else if (!strings.empty()) {
    json::Value &chosen = *strings[at % strings.size()];
    chosen = planted_at(chosen.get<std::string>(), at >> 4, plant);
  } else if (record.is_object()) {
    record["note"] = plant;
  } else if (record.is_array()) {
    record.push_back(plant);
  } else {
    record = json::Value::array({record, plant});
  }
  const std::string line = json::write_compact(record) + "\n";
  const std::string redacted = el::redact_log_line(line);
  check_absent(line, redacted, secret);
  if (line.front() == '{' || line.front() == '[') {
    // Still one JSON record on one line.
    FUZZ_CHECK(redacted.back() == '\n');
    FUZZ_CHECK(json::parse(std::string_view(redacted).substr(0, redacted.size() - 1)).ok());
  }
  const std::string document = json::write_pretty(record);
  check_absent(document, el::redact_document(document), secret);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t choice = data[0];
  const std::size_t at = data[1] | (static_cast<std::size_t>(data[2]) << 8);
  const std::string_view text = ostrel::fuzz::text_of(data + 3, size - 3);

  const Shape &shape = kShapes[(choice >> 2) % std::size(kShapes)];
  const std::string secret =
      secret_chars(text, shape.length, std::string_view(shape.before) == "AKIA" ? kUpperDigit : kAlnum);
  const std::string plant = shape.before + secret + shape.after;

  switch (choice & 3) {
    case 0: {  // one line
      std::string line = planted_at(text, at, plant);
      if (el::is_redactable_text(line)) check_absent(line, el::redact_log_line(line), secret);
      break;
    }
    case 1: {  // a log of many lines
      const std::string log = planted_at(text_lines(text), at, plant);
      check_absent(log, redact_log(log), secret);
      break;
    }
    case 2: {  // a text record
      std::string document = planted_at(text, at, plant);
      if (el::is_redactable_text(document))
        check_absent(document, el::redact_document(document), secret);
      break;
    }
    case 3: {  // a JSON record
      auto parsed = json::parse(text);
      if (!parsed.ok()) {
        std::string raw = planted_at(text, at, plant);
        if (el::is_redactable_text(raw)) check_absent(raw, el::redact_log_line(raw), secret);
        break;
      }
      check_json_record(*parsed, at, plant, secret, (choice & 0x80) != 0);
      break;
    }
  }
  return 0;
}
