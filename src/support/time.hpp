#pragma once
// Calendar times for records and logs: RFC 3339 text in UTC or with the local
// offset, the date and time pieces of log lines and daily file names, and an
// RFC 3339 reader. Civil dates come from std::chrono's calendar, so the whole
// range of system_clock (years 1678 to 2261) works, before 1970 included.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ostrel::support {

using SystemTime = std::chrono::system_clock::time_point;

// An instant as a wall clock shows it at some UTC offset.
struct CivilTime {
  int year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;  // local minus UTC
  bool utc = true;                  // written "Z"; otherwise as a numeric offset, "+00:00" included
};

CivilTime utc_civil_time(SystemTime t);
CivilTime civil_time_at_offset(SystemTime t, std::chrono::seconds offset);

// The process's local UTC offset at t (the TZ rules, as tzset(3) last read
// them), rounded to whole minutes since RFC 3339 cannot write seconds.
Result<std::chrono::seconds> local_utc_offset(SystemTime t);
Result<CivilTime> local_civil_time(SystemTime t);

// "2026-03-01T12:00:00Z", "2026-03-01T12:00:00.5Z", "2026-03-01T13:00:00.123456789+01:00":
// seconds always present, the fraction only when not zero, trailing zeros dropped.
std::string format_rfc3339(const CivilTime &time);
inline std::string format_rfc3339_utc(SystemTime t) { return format_rfc3339(utc_civil_time(t)); }

// The current time as RFC 3339 text in UTC, the form of every record's time stamp.
std::string current_timestamp();

std::string format_date(const CivilTime &time);          // "2026-03-01"
std::string format_time_of_day(const CivilTime &time);   // "08:15:30"
std::string format_compact_date(const CivilTime &time);  // "20260301", for daily file names

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" ("t", "z" and a space
// separator accepted too; a leap second 60 counts as the next second). Digits
// of the fraction past nanoseconds are dropped.
Result<SystemTime> parse_rfc3339(std::string_view text);

// Reads "YYYY-MM-DD HH:MM:SS:mmm" (milliseconds after a colon, no zone), the
// time stamp of some companions' log lines, as UTC.
Result<SystemTime> parse_log_time(std::string_view text);

}  // namespace ostrel::support
