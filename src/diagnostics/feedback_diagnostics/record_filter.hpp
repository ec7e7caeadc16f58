#pragma once
// Copies from a log file only the lines whose record time lies in a window,
// and counts what it kept and dropped.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "support/json/json.hpp"
#include "support/result.hpp"

namespace ostrel::feedback_diagnostics::record_filter {

inline constexpr std::size_t kBufferBytes = 8192;
inline constexpr std::size_t kMaxLineBytes = 1'048'576;

struct RecordFilterStats {
  std::uint64_t retained_lines = 0;
  std::uint64_t discarded_lines = 0;
  std::uint64_t unparsed_lines = 0;
  std::uint64_t oversized_lines = 0;
  std::uint64_t retained_bytes = 0;
  std::optional<std::int64_t> first_record_at_ms;
  std::optional<std::int64_t> last_record_at_ms;

  // Adds the counters, in their order, to `object`.
  void append_to(support::json::Value &object) const;
  support::json::Value to_json() const;
};

// Receives the retained lines, each whole with its line feed.
using Sink = std::function<Status(std::string_view)>;
// The job's cancel/time-out check.
using Check = std::function<Status()>;

// A line's record time in milliseconds: "timestamp=<RFC 3339>" at its start,
// or a JSON object's "timestamp" (else "time") as RFC 3339 or
// "YYYY-MM-DD HH:MM:SS:mmm".
std::optional<std::int64_t> record_time_ms(std::string_view line);

// Indented lines, "Caused by:", "... N more" and "Traceback" lines: they
// belong to the record before them.
bool is_stack_continuation(std::string_view line);

// Reads at most `max_bytes` from `fd` through an 8 KiB buffer. A dated line
// within [window_start_ms, window_end_ms] is written to the sink; a
// continuation shares the verdict of the line before it (after a dropped or
// oversized line it counts as unparsed, after a discarded one as discarded).
// A line that is not text (see error_log::is_redactable_text) is dropped as
// unparsed, so the sink only ever sees text.
Result<RecordFilterStats> filter_records(int fd, std::uint64_t max_bytes, const Sink &sink,
                                         std::int64_t window_start_ms,
                                         std::int64_t window_end_ms, const Check &check);

}  // namespace ostrel::feedback_diagnostics::record_filter
