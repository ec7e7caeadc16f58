/*
 * Reads a log through a fixed buffer, rebuilds lines that span reads, and hands those dated inside
 * the window to a sink in file order. filter_records runs the loop, and its finish_line judges
 * each line by record_time_ms, or by is_stack_continuation when the line has no time of its own.
 * The verdict is carried from line to line, so that a stack trace follows the record it belongs
 * to. Reading starts at the descriptor's current position, and a failing check, read or sink ends
 * the run without returning counts.
 */
#include "diagnostics/feedback_diagnostics/record_filter.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "diagnostics/redaction.hpp"
#include "support/sys_error.hpp"
#include "support/time.hpp"
#include "support/utf8.hpp"

namespace ostrel::feedback_diagnostics::record_filter {
namespace {

namespace json = support::json;

std::int64_t to_ms(support::SystemTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::optional<std::int64_t> time_of_value(const json::Value &value) {
  if (!value.is_string()) return std::nullopt;
  const auto &text = value.get_ref<const std::string &>();
  if (auto t = support::parse_rfc3339(text); t.ok()) return to_ms(*t);
  if (auto t = support::parse_log_time(text); t.ok()) return to_ms(*t);
  return std::nullopt;
}

// The outcome that a following continuation line inherits; none holds until a line has been
// judged.
enum class Verdict { none, retained, discarded, dropped };

}  // namespace

void RecordFilterStats::append_to(json::Value &object) const {
  object["retainedLines"] = retained_lines;
  object["discardedLines"] = discarded_lines;
  object["unparsedLines"] = unparsed_lines;
  object["oversizedLines"] = oversized_lines;
  object["retainedBytes"] = retained_bytes;
  object["firstRecordAtMs"] = first_record_at_ms ? json::Value(*first_record_at_ms) : nullptr;
  object["lastRecordAtMs"] = last_record_at_ms ? json::Value(*last_record_at_ms) : nullptr;
}

json::Value RecordFilterStats::to_json() const {
  json::Value out = json::Value::object();
  append_to(out);
  return out;
}

std::optional<std::int64_t> record_time_ms(std::string_view raw) {
  const std::string_view line = trim_line_end(raw);
  if (!support::is_valid_utf8(line)) return std::nullopt;
  constexpr std::string_view prefix = "timestamp=";
  if (line.substr(0, prefix.size()) == prefix) {
    std::string_view value = line.substr(prefix.size());
    // Cuts the value at the first blank: "timestamp=2024-05-01T10:00:00Z level=info" leaves
    // "2024-05-01T10:00:00Z". With no blank, find_first_of gives npos and the whole rest is kept.
    value = value.substr(0, value.find_first_of(" \t"));
    auto t = support::parse_rfc3339(value);
    return t.ok() ? std::optional<std::int64_t>(to_ms(*t)) : std::nullopt;
  }
  // Looking at the first byte spares plain text lines a JSON parse.
  if (line.empty() || line.front() != '{') return std::nullopt;
  auto parsed = json::parse(line);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  if (auto it = parsed->find("timestamp"); it != parsed->end()) {
    // A "timestamp" that is not a string or does not parse falls through to "time" instead of
    // ending the search.
    if (auto t = time_of_value(*it)) return t;
  }
  if (auto it = parsed->find("time"); it != parsed->end()) return time_of_value(*it);
  return std::nullopt;
}

bool is_stack_continuation(std::string_view raw) {
  const std::string_view line = trim_line_end(raw);
  if (line.empty()) return false;
  // A line of blanks alone continues nothing.
  if (line.front() == ' ' || line.front() == '\t') return line.find_first_not_of(" \t") != line.npos;
  for (std::string_view start : {"Caused by:", "... ", "Traceback (most recent call last)"})
    if (line.substr(0, start.size()) == start) return true;
  return false;
}

Result<RecordFilterStats> filter_records(int fd, std::uint64_t max_bytes, const Sink &sink,
                                         std::int64_t window_start_ms, std::int64_t window_end_ms,
                                         const Check &check) {
  RecordFilterStats stats;
  Verdict previous = Verdict::none;
  std::string line;
  bool oversized = false;
  char buffer[kBufferBytes];
  std::uint64_t remaining = max_bytes;

  auto finish_line = [&]() -> Status {
    // Tested first because the text of an oversized line is already thrown away, leaving `line`
    // empty.
    if (oversized) {
      ++stats.oversized_lines;
      previous = Verdict::dropped;
    } else if (!line.empty() && !error_log::is_redactable_text(line)) {
      // A line that is not text (a NUL byte, a cut UTF-8 sequence) cannot be
      // redacted: it is left out alone, with the lines that continue it.
      ++stats.unparsed_lines;
      previous = Verdict::dropped;
    } else if (!line.empty()) {
      // `line` still has its line feed here, so a blank line is not empty: it counts as unparsed
      // and ends the trace before it.
      if (auto at = record_time_ms(line)) {
        // Both ends are inclusive.
        if (window_start_ms <= *at && *at <= window_end_ms) {
          OSTREL_TRY(sink(line));
          ++stats.retained_lines;
          stats.retained_bytes += line.size();
          // Keeps the minimum and maximum rather than the first and last seen, since records need
          // not be in time order.
          if (!stats.first_record_at_ms || *at < *stats.first_record_at_ms)
            stats.first_record_at_ms = *at;
          if (!stats.last_record_at_ms || *at > *stats.last_record_at_ms)
            stats.last_record_at_ms = *at;
          previous = Verdict::retained;
        } else {
          ++stats.discarded_lines;
          previous = Verdict::discarded;
        }
      } else if (is_stack_continuation(line) && previous == Verdict::retained) {
        OSTREL_TRY(sink(line));
        ++stats.retained_lines;
        stats.retained_bytes += line.size();
      } else if (is_stack_continuation(line) && previous == Verdict::discarded) {
        ++stats.discarded_lines;
      } else {
        ++stats.unparsed_lines;
        // A continuation leaves the verdict as it was, while an undated ordinary line resets it,
        // so that indented lines below it are not credited to an older record.
        if (!is_stack_continuation(line)) previous = Verdict::dropped;
      }
    }
    line.clear();
    oversized = false;
    return ok();
  };

  while (remaining > 0) {
    // Runs before every read, so at most 8192 bytes are handled between two checks.
    OSTREL_TRY(check());
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, sizeof buffer));
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      // An interrupted read consumed nothing, so `remaining` is unchanged and the loop goes
      // through the check again.
      if (errno == EINTR) continue;
      return fail(support::sys_error("Cannot read log", errno));
    }
    if (n == 0) break;
    remaining -= static_cast<std::uint64_t>(n);
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t feed = chunk.find('\n');
      // The line feed goes with its line. For "ab\ncd", take is 3: "ab\n" is judged at once, and
      // "cd" waits in `line` for the next read.
      const std::size_t take = feed == chunk.npos ? chunk.size() : feed + 1;
      if (!oversized) {
        line.append(chunk.substr(0, take));
        // The limit counts the line feed. Once it is passed, the text is freed and the remaining
        // pieces are skipped up to the next line feed, which bounds memory however long the line
        // is.
        if (line.size() > kMaxLineBytes) {
          oversized = true;
          line.clear();
          line.shrink_to_fit();
        }
      }
      chunk.remove_prefix(take);
      if (feed != std::string_view::npos) OSTREL_TRY(finish_line());
    }
  }
  // Judges a last line that has no line feed, including one cut short by max_bytes. When the input
  // ended on a line feed, `line` is empty and nothing is counted.
  OSTREL_TRY(finish_line());
  return stats;
}

}  // namespace ostrel::feedback_diagnostics::record_filter
