#include "diagnostics/redaction.hpp"

#include <cstddef>
#include <optional>

#include "shell/types.hpp"
#include "support/utf8.hpp"

namespace ostrel::error_log {
namespace {

namespace json = support::json;
constexpr std::size_t npos = std::string_view::npos;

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
    {"passphrase"},
    {"pwd"},
    {"access_key"},   // accessKey, access-key
    {"accesskey"},
    {"session"},      // sessionId, session_token, x-session
    {"sessid"},       // PHPSESSID and the like
    {"private_key"},
    {"privatekey"},
    {"x_auth"},       // x-auth, x-auth-key
    {"signature"},    // X-Amz-Signature, X-Goog-Signature, Signature
    {"auth", true},
    {"sig", true},    // the signature of a shared-access URL
};

// Names whose value is a secret to the end of the value, spaces included.
constexpr std::string_view kPasswordWords[] = {"password", "passwd", "passphrase", "pwd"};

// Parts of a counter's name, the longer first.
constexpr std::string_view kCounterWords[] = {"token_count", "tokencount", "tokens"};

// A secret found in a text: the bytes [from, to) are hidden.
struct Found {
  std::size_t from = 0;
  std::size_t to = 0;
};

// Where a text shape is tried: at the start of every name (a run of
// letters, digits, "_" and "-", with \uXXXX escapes of them read as the
// letters they stand for), `end` where it ends, `name` as read.
struct Scan {
  std::string_view text;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string name;
};

struct TextPattern;
using TextFinder = std::optional<Found> (*)(const TextPattern &pattern, const Scan &scan);

// One shape of secret. Token formats give the start they are known by
// (`prefix`, with at most one "[...]" set of letters) and the characters and
// least length of what follows.
struct TextPattern {
  std::string_view name;
  TextFinder find;
  std::string_view prefix = {};
  bool (*body_char)(char) = nullptr;
  std::size_t min_body = 0;
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_alnum(char c) { return is_digit(c) || is_upper(c) || is_lower(c); }
bool is_upper_digit(char c) { return is_upper(c) || is_digit(c); }
bool is_alnum_underscore(char c) { return is_alnum(c) || c == '_'; }
bool is_alnum_dash(char c) { return is_alnum(c) || c == '-'; }
bool is_word_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }
bool is_hex(char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_base64url(char c) { return is_alnum(c) || c == '-' || c == '_'; }

// Characters of a credential after "Bearer " (RFC 6750 token68) or inside an
// unquoted "name=value".
bool is_token_char(char c) {
  return is_word_char(c) || c == '.' || c == '~' || c == '+' || c == '/' || c == '=' || c == '%';
}

bool ends_value(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '&' || c == ';' || c == ',' ||
         c == '"' || c == '\'' || c == ')' || c == ']' || c == '}' || c == '<';
}

// A password's value runs past spaces, up to what ends a field around it.
bool ends_password(char c) {
  return c == '\r' || c == '\n' || c == '&' || c == ';' || c == ',' || c == '"' || c == '\'' ||
         c == ')' || c == ']' || c == '}' || c == '<';
}

bool ends_authority(char c) {
  return c == '/' || c == '?' || c == '#' || c == '\\' || c == ' ' || c == '\t' || c == '\r' ||
         c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

std::string fold_key(std::string_view key) {
  std::string folded;
  folded.reserve(key.size());
  for (char c : key) folded += c == '-' ? '_' : lower(c);
  return folded;
}

bool folded_is_sensitive(std::string_view folded) {
  for (const KeyPattern &pattern : kSensitiveKeys) {
    if (pattern.whole_key ? folded == pattern.text : folded.find(pattern.text) != npos)
      return true;
  }
  return false;
}

bool is_password_name(std::string_view name) {
  const std::string folded = fold_key(name);
  for (std::string_view word : kPasswordWords)
    if (folded.find(word) != npos) return true;
  return false;
}

// A number as JSON or a log writes it: "512", "-3", "0.25".
bool is_number_text(std::string_view text) {
  std::size_t i = text.starts_with('-') ? 1 : 0;
  const std::size_t digits = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == digits) return false;
  if (i < text.size() && text[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == fraction) return false;
  }
  return i == text.size();
}

// The character a \uXXXX escape at `at` stands for, when it is a name's.
std::optional<char> escaped_word_char(std::string_view text, std::size_t at) {
  if (text.substr(at, 4) != "\\u00" || at + 6 > text.size() || !is_hex(text[at + 4]) ||
      !is_hex(text[at + 5]))
    return std::nullopt;
  const auto value = std::stoi(std::string(text.substr(at + 4, 2)), nullptr, 16);
  const char c = static_cast<char>(value);
  if (!is_word_char(c)) return std::nullopt;
  return c;
}

// A URL-encoded byte ("%3D", also encoded again as "%253D") at `at`: its
// length, or 0.
std::size_t encoded_byte(std::string_view text, std::size_t at, std::string_view hex) {
  if (at >= text.size() || text[at] != '%') return 0;
  std::size_t i = at + 1;
  while (text.substr(i, 2) == "25") i += 2;
  if (i + 2 > text.size() || lower(text[i]) != lower(hex[0]) || lower(text[i + 1]) != lower(hex[1]))
    return 0;
  return i + 2 - at;
}

bool at_encoded_end(std::string_view text, std::size_t at) {
  for (std::string_view hex : {"26", "20", "23", "3B", "2C", "22", "27"})
    if (encoded_byte(text, at, hex) != 0) return true;
  return false;
}

std::size_t backslashes_before(std::string_view text, std::size_t at, std::size_t from) {
  std::size_t run = 0;
  while (at > from + run && text[at - run - 1] == '\\') ++run;
  return run;
}

// How deeply a quote after `run` backslashes is nested: 0 for a plain quote,
// 1 for \" (JSON inside a JSON string), 2 for \\\", and so on; an escaped
// backslash before it does not count.
int quote_level(std::size_t run) {
  int level = 0;
  while (run % 2 == 1) {
    run = (run - 1) / 2;
    ++level;
  }
  return level;
}

// The bytes of a quoted value opened at nesting `level` by `quote`, which
// start at `from`: they end before the backslashes that escape the first
// quote of that level or an outer one.
std::size_t quoted_end(std::string_view text, std::size_t from, char quote, int level) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] != quote) continue;
    const int at = quote_level(backslashes_before(text, i, from));
    if (at <= level) return i - ((std::size_t{1} << at) - 1);
  }
  return text.size();
}

// A quote, possibly escaped, at `at`: where the value after it starts, its
// quote character and its level.
struct Opening {
  std::size_t value = 0;
  char quote = 0;
  int level = 0;
};

std::optional<Opening> opening_quote(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && text[i] == '\\') ++i;
  if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return std::nullopt;
  return Opening{i + 1, text[i], quote_level(i - at)};
}

// A credential's shape, not a word's: long enough, and with a digit, a
// symbol of base64 or token characters, or (when long) mixed case.
bool looks_like_credential(std::string_view run) {
  if (run.size() < 8) return false;
  bool digit = false, symbol = false, upper = false, low = false;
  for (char c : run) {
    digit |= is_digit(c);
    symbol |= c == '+' || c == '/' || c == '=' || c == '~';
    upper |= is_upper(c);
    low |= is_lower(c);
  }
  return digit || symbol || (upper && low && run.size() >= 16);
}

bool is_scheme_word(std::string_view word) {
  return shell::iequals_ascii(word, "bearer") || shell::iequals_ascii(word, "basic");
}

// The credential after a scheme word that ends at `at`, past one or more
// spaces (or encoded ones).
std::optional<Found> credential_after_scheme(std::string_view text, std::size_t at) {
  std::size_t from = at;
  while (true) {
    if (from < text.size() && text[from] == ' ') {
      ++from;
    } else if (std::size_t n = encoded_byte(text, from, "20")) {
      from += n;
    } else {
      break;
    }
  }
  if (from == at) return std::nullopt;
  std::size_t to = from;
  while (to < text.size() && is_token_char(text[to]) && !at_encoded_end(text, to)) ++to;
  if (to == from) return std::nullopt;
  return Found{from, to};
}

// --- the text shapes ---

std::size_t prefix_length(std::string_view text, std::size_t at, std::string_view prefix) {
  std::size_t i = at;
  for (std::size_t p = 0; p < prefix.size(); ++p) {
    if (i >= text.size()) return 0;
    if (prefix[p] == '[') {
      const std::size_t close = prefix.find(']', p);
      if (prefix.substr(p + 1, close - p - 1).find(text[i]) == npos) return 0;
      p = close;
    } else if (text[i] != prefix[p]) {
      return 0;
    }
    ++i;
  }
  return i - at;
}

std::optional<Found> find_token_format(const TextPattern &pattern, const Scan &scan) {
  const std::size_t prefix = prefix_length(scan.text, scan.start, pattern.prefix);
  if (prefix == 0) return std::nullopt;
  std::size_t end = scan.start + prefix;
  while (end < scan.text.size() && pattern.body_char(scan.text[end])) ++end;
  if (end - scan.start - prefix < pattern.min_body) return std::nullopt;
  return Found{scan.start, end};
}

// Where the body of a private key whose "-----BEGIN " marker stands at `at`
// starts; npos when no such marker stands there.
std::size_t private_key_marker_end(std::string_view text, std::size_t at) {
  if (text.substr(at, 11) != "-----BEGIN ") return npos;
  const std::size_t label = at + 11;
  const std::size_t close = text.find("-----", label);
  if (close == npos) return npos;
  const std::string_view name = text.substr(label, close - label);
  if (name.find('\n') != npos || name.find("PRIVATE KEY") == npos) return npos;
  return close + 5;
}

std::optional<Found> find_private_key(const TextPattern &, const Scan &scan) {
  const std::size_t body = private_key_marker_end(scan.text, scan.start);
  if (body == npos) return std::nullopt;
  std::size_t end = scan.text.find("-----END", body);
  if (end == npos) end = scan.text.size();
  if (end == body) return std::nullopt;
  return Found{body, end};
}

std::optional<Found> find_scheme_credential(const TextPattern &, const Scan &scan) {
  if (!is_scheme_word(scan.text.substr(scan.start, scan.end - scan.start))) return std::nullopt;
  const auto credential = credential_after_scheme(scan.text, scan.end);
  if (!credential ||
      !looks_like_credential(scan.text.substr(credential->from, credential->to - credential->from)))
    return std::nullopt;
  return credential;
}

bool is_token_format(std::string_view text);

std::optional<Found> find_url_credentials(const TextPattern &, const Scan &scan) {
  const std::string_view text = scan.text;
  std::size_t i = scan.start;
  while (i < text.size() && (is_alnum(text[i]) || text[i] == '+' || text[i] == '.' || text[i] == '-'))
    ++i;
  if (text.substr(i, 3) != "://") return std::nullopt;
  const std::size_t authority = i + 3;
  std::size_t stop = authority;
  while (stop < text.size() && !ends_authority(text[stop])) ++stop;
  // The last "@" ends the credentials, as URL parsers read it.
  const std::size_t at = text.substr(authority, stop - authority).rfind('@');
  if (at == npos) return std::nullopt;
  const std::string_view credentials = text.substr(authority, at);
  const std::size_t colon = credentials.find(':');
  const std::string_view user = credentials.substr(0, colon);
  // A token given as the user name hides with its password.
  if (is_token_format(user) || (user.size() >= 16 && looks_like_credential(user)))
    return Found{authority, authority + at};
  if (colon == npos || colon + 1 == at) return std::nullopt;
  return Found{authority + colon + 1, authority + at};
}

std::optional<Found> find_bare_jwt(const TextPattern &, const Scan &scan) {
  // The header is a base64url JSON object, so it begins "eyJ"; header and
  // payload are never short, the signature may be empty.
  constexpr std::size_t kMinPart = 8;
  const std::string_view text = scan.text;
  if (text.substr(scan.start, 3) != "eyJ") return std::nullopt;
  std::size_t i = scan.start;
  for (int part = 0; part < 3; ++part) {
    const std::size_t part_start = i;
    while (i < text.size() && is_base64url(text[i])) ++i;
    if (part == 2) break;
    if (i - part_start < kMinPart || i >= text.size() || text[i] != '.') return std::nullopt;
    ++i;
  }
  // An encrypted token has five parts.
  while (i + 1 < text.size() && text[i] == '.' && is_base64url(text[i + 1])) {
    ++i;
    while (i < text.size() && is_base64url(text[i])) ++i;
  }
  while (i < text.size() && text[i] == '=') ++i;
  return Found{scan.start, i};
}

// The value [from, to) of a sensitive name, unless it is a counter's number.
std::optional<Found> secret_value(const Scan &scan, std::size_t from, std::size_t to) {
  if (to <= from) return std::nullopt;
  if (is_counter_key(scan.name) && is_number_text(scan.text.substr(from, to - from)))
    return std::nullopt;
  return Found{from, to};
}

// <password>...</password>, also with attributes in the opening tag.
std::optional<Found> find_element_value(const TextPattern &, const Scan &scan) {
  const std::string_view text = scan.text;
  if (scan.start == 0 || text[scan.start - 1] != '<' || !is_sensitive_key(scan.name))
    return std::nullopt;
  // Only as far as the next tag, so that many names cost one pass.
  const std::size_t close = text.find_first_of("<>\n", scan.end);
  if (close == npos || text[close] != '>') return std::nullopt;
  if (close > scan.end && !is_blank(text[scan.end])) return std::nullopt;
  std::size_t end = text.find('<', close + 1);
  if (end == npos) end = text.size();
  return secret_value(scan, close + 1, end);
}

// --password VALUE, --api-token "VALUE", and in a written-out argument list
// "--password", "VALUE": the argument after the option.
std::optional<Found> find_option_value(const TextPattern &, const Scan &scan) {
  const std::string_view text = scan.text;
  if (!scan.name.starts_with('-') || !is_sensitive_key(scan.name)) return std::nullopt;
  std::size_t from = scan.end;
  const char before = scan.start > 0 ? text[scan.start - 1] : '\0';
  if ((before == '"' || before == '\'') && from < text.size() && text[from] == before) {
    ++from;
    while (from < text.size() && is_blank(text[from])) ++from;
    if (from >= text.size() || text[from] != ',') return std::nullopt;
    ++from;
  }
  const std::size_t blanks = from;
  while (from < text.size() && is_blank(text[from])) ++from;
  if ((from == blanks && from == scan.end) || from >= text.size()) return std::nullopt;
  if (auto quote = opening_quote(text, from))
    return secret_value(scan, quote->value, quoted_end(text, quote->value, quote->quote, quote->level));
  std::size_t end = from;
  while (end < text.size() && !is_blank(text[end]) && text[end] != '\r' && text[end] != '\n') ++end;
  return secret_value(scan, from, end);
}

// The value after a sensitive name: the name (possibly the end of a quoted
// one), spaces, "=", ":", "=>" or an encoded "=" or ":", spaces, then a
// quoted value or one that runs to a delimiter; to the line's end after
// "Authorization:" and "Cookie:", past spaces for a password.
std::optional<Found> find_named_value(const TextPattern &, const Scan &scan) {
  const std::string_view text = scan.text;
  if (!is_sensitive_key(scan.name)) return std::nullopt;
  std::size_t i = scan.end;
  while (i < text.size() && text[i] == '\\') ++i;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
    ++i;
  } else {
    i = scan.end;
  }
  while (i < text.size() && is_blank(text[i])) ++i;
  bool colon = false;
  bool encoded = false;
  if (i < text.size() && text[i] == '=') {
    i += text.substr(i, 2) == "=>" ? 2 : 1;
  } else if (i < text.size() && text[i] == ':') {
    colon = true;
    ++i;
  } else if (std::size_t n = encoded_byte(text, i, "3D")) {
    encoded = true;
    i += n;
  } else if (std::size_t m = encoded_byte(text, i, "3A")) {
    encoded = true;
    i += m;
  } else {
    return std::nullopt;
  }
  while (i < text.size() && is_blank(text[i])) ++i;
  if (auto quote = opening_quote(text, i))
    return secret_value(scan, quote->value, quoted_end(text, quote->value, quote->quote, quote->level));

  const std::string folded = fold_key(scan.name);
  const bool to_line_end = colon && (folded.find("cookie") != npos || folded.find("authorization") != npos);
  const bool password = is_password_name(scan.name);
  std::size_t end = i;
  while (end < text.size()) {
    const char c = text[end];
    if (c == '\r' || c == '\n') break;
    if (!to_line_end) {
      if (encoded ? (ends_value(c) || at_encoded_end(text, end))
                  : (password ? ends_password(c) : ends_value(c)))
        break;
    }
    ++end;
  }
  // "Authorization=Bearer <credential>": the credential is the value's too.
  if (is_scheme_word(text.substr(i, end - i))) {
    if (auto credential = credential_after_scheme(text, end)) end = credential->to;
  }
  return secret_value(scan, i, end);
}

// Tried in this order at the start of every name; the first that finds a
// secret hides it.
constexpr TextPattern kTextPatterns[] = {
    {"private key", find_private_key},  // -----BEGIN ... PRIVATE KEY-----<body>-----END
    {"cloud access key id", find_token_format, "AKIA", is_upper_digit, 16},
    {"cloud temporary access key id", find_token_format, "ASIA", is_upper_digit, 16},
    {"cloud API key", find_token_format, "AIza", is_word_char, 35},
    {"source-host token", find_token_format, "gh[pousr]_", is_alnum, 30},
    {"source-host fine-grained token", find_token_format, "github_pat_", is_alnum_underscore, 22},
    {"source-host project token", find_token_format, "glpat-", is_word_char, 20},
    {"chat bot token", find_token_format, "xox[abeoprs]-", is_alnum_dash, 10},
    {"chat app token", find_token_format, "xapp-", is_alnum_dash, 10},
    {"model-provider key", find_token_format, "sk-", is_word_char, 20},  // sk-..., sk-proj-...
    {"authorization scheme", find_scheme_credential},  // Bearer <credential>, Basic <credential>
    {"URL credentials", find_url_credentials},          // scheme://user:<password>@host
    {"bare JWT", find_bare_jwt},                        // eyJ<header>.eyJ<payload>.<signature>
    {"element", find_element_value},                    // <password>...</password>
    {"option", find_option_value},                      // --password <value>
    {"sensitive name", find_named_value},               // <name>=<value>, "<name>": "<value>"
};

bool is_token_format(std::string_view text) {
  const Scan scan{text, 0, 0, {}};
  for (const TextPattern &pattern : kTextPatterns) {
    if (pattern.find != find_token_format) continue;
    if (auto found = pattern.find(pattern, scan); found && found->to == text.size()) return true;
  }
  return false;
}

// The name that starts at `start`, its \uXXXX escapes read.
Scan read_name(std::string_view text, std::size_t start) {
  Scan scan{text, start, start, {}};
  while (scan.end < text.size()) {
    if (is_word_char(text[scan.end])) {
      scan.name += text[scan.end++];
    } else if (auto c = escaped_word_char(text, scan.end)) {
      scan.name += *c;
      scan.end += 6;
    } else {
      break;
    }
  }
  return scan;
}

// The first secret that a text shape finds at the scan and that ends past
// `beyond`.
std::optional<Found> find_secret(const Scan &scan, std::size_t beyond) {
  for (const TextPattern &pattern : kTextPatterns) {
    if (auto found = pattern.find(pattern, scan); found && found->to > beyond) return found;
  }
  return std::nullopt;
}

// Where the last name inside a hidden stretch starts (past the quote or
// separator it ends with), or the private key marker it cuts.
std::size_t tail_start(std::string_view text, const Found &found) {
  if (const std::size_t marker = text.rfind("-----BEGIN ", found.to);
      marker != npos && marker >= found.from)
    return marker;
  std::size_t k = found.to;
  while (k > found.from && (text[k - 1] == ':' || text[k - 1] == '=' || text[k - 1] == '"' ||
                            text[k - 1] == '\'' || text[k - 1] == '\\'))
    --k;
  while (k > found.from &&
         (is_word_char(text[k - 1]) || (text[k - 1] == '\\' && escaped_word_char(text, k - 1))))
    --k;
  return k;
}

bool is_header_name(const json::Value &value) {
  return value.is_string() && is_sensitive_key(value.get_ref<const std::string &>());
}

// "--password" as an element of an argument list: the next one is its value.
bool is_secret_option(const json::Value &value) {
  if (!value.is_string()) return false;
  const auto &text = value.get_ref<const std::string &>();
  return text.starts_with('-') && text.find('=') == npos && is_sensitive_key(text);
}

bool keeps_value(const json::Value &name, const json::Value &value) {
  return value.is_number() && name.is_string() &&
         is_counter_key(name.get_ref<const std::string &>());
}

}  // namespace

bool is_sensitive_key(std::string_view key) { return folded_is_sensitive(fold_key(key)); }

bool is_counter_key(std::string_view key) {
  const std::string folded = fold_key(key);
  std::string rest;  // the name without its counter words
  bool counter = false;
  for (std::size_t i = 0; i < folded.size();) {
    bool word_here = false;
    for (std::string_view word : kCounterWords) {
      if (folded.compare(i, word.size(), word) == 0) {
        rest += '#';
        i += word.size();
        counter = word_here = true;
        break;
      }
    }
    if (!word_here) rest += folded[i++];
  }
  return counter && !folded_is_sensitive(rest);
}

std::size_t private_key_body(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find("-----BEGIN ", from); at != npos;
       at = text.find("-----BEGIN ", at + 1)) {
    if (const std::size_t body = private_key_marker_end(text, at); body != npos) return body;
  }
  return npos;
}

std::string scrub_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  bool boundary = true;  // nothing of a name stands before i
  while (i < text.size()) {
    // "%3F" and the like separate names as the characters they encode do.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += text.substr(i, 3);
      i += 3;
      boundary = true;
      continue;
    }
    const bool starts_name = is_word_char(text[i]) || escaped_word_char(text, i).has_value();
    // A private key's marker counts wherever it stands ("\n-----BEGIN").
    if (text.substr(i, 11) == "-----BEGIN ") boundary = true;
    if (!starts_name || !boundary) {
      boundary = !is_word_char(text[i]);
      out += text[i++];
      continue;
    }
    const Scan scan = read_name(text, i);
    std::optional<Found> found = find_secret(scan, 0);
    if (found) {
      // A value can end with what starts another secret ("token= --password
      // x", "token= -----BEGIN ..."): that one is hidden with it.
      while (auto more = find_secret(read_name(text, tail_start(text, *found)), found->to))
        found->to = more->to;
      if (found->from > scan.end) {
        // What stands between the name and the secret (an element's
        // attributes) may hold secrets of its own.
        out += text.substr(i, scan.end - i);
        out += scrub_text(text.substr(scan.end, found->from - scan.end));
      } else {
        out += text.substr(i, found->from - i);
      }
      out += kRedacted;
      i = found->to;
      boundary = true;  // as after the ">" of the marker
      continue;
    }
    out += text.substr(i, scan.end - i);
    i = scan.end;
    boundary = false;
  }
  return out;
}

json::Value redact_tree(const json::Value &value,
                        const std::function<std::string(std::string_view)> &text) {
  if (value.is_string()) return text(value.get_ref<const std::string &>());
  if (value.is_array()) {
    // A header list given as [name, value] pairs.
    if (value.size() == 2 && is_header_name(value[0]) && !value[1].is_null() &&
        !keeps_value(value[0], value[1]))
      return json::Value::array({redact_tree(value[0], text), kRedacted});
    json::Value out = json::Value::array();
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0 && is_secret_option(value[i - 1]) && !keeps_value(value[i - 1], value[i]))
        out.push_back(kRedacted);
      else
        out.push_back(redact_tree(value[i], text));
    }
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
    // A secret can stand as a key too (a map keyed by tokens).
    const std::string key = scrub_text(it.key());
    const bool sensitive = is_sensitive_key(it.key()) &&
                           !(it.value().is_number() && is_counter_key(it.key()));
    if (sensitive || (header_entry && it.key() == "value"))
      out[key] = kRedacted;
    else
      out[key] = redact_tree(it.value(), text);
  }
  return out;
}

json::Value redact_value(const json::Value &value) { return redact_tree(value, scrub_text); }

bool is_redactable_text(std::string_view text) {
  return text.find('\0') == npos && support::is_valid_utf8(text);
}

}  // namespace ostrel::error_log
