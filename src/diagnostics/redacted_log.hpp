#pragma once
// Logs and records with their secrets hidden, as the diagnostics bundle packs
// them: a JSON line or document through redact_value, any other text through
// scrub_text. What has nothing to hide comes back byte for byte; a rewritten
// JSON text keeps its numbers as they were written.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::error_log {

// One line of a log (with its line end, if any) with its secrets hidden.
std::string redact_log_line(std::string_view line);

// A whole document (a JSON record, else text) with its secrets hidden.
std::string redact_document(std::string_view text);

// Redacts a log line by line, remembering a private key whose lines follow
// the one that began it: their base64 runs are hidden up to its end marker.
class LogRedactor {
 public:
  std::string line(std::string_view line);

 private:
  std::size_t key_lines_left_ = 0;
};

}  // namespace ostrel::error_log
