/*
 * Converts between clock instants and calendar fields or text. On the way out, an instant is split
 * into floored seconds and nanoseconds, shifted by a UTC offset and broken into the fields that
 * the formatters print. On the way in, two parsers move a cursor over the text, check the field
 * ranges and build an instant, giving an error text for malformed input. Apart from the clock
 * itself, the one outside input is the process's time zone rules, read when a local offset is
 * asked for.
 */
#include "support/time.hpp"

#include <fmt/format.h>

#include <ctime>
#include <limits>

namespace ostrel::support {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The offset is added before the day is cut off, so the date can change with it. Flooring keeps
// the time of day non-negative before 1970: -1 s at offset 0 becomes day -1 at 23:59:59, which is
// 1969-12-31.
CivilTime civil_from(seconds since_epoch, std::uint32_t nanos, std::int32_t offset, bool utc) {
  seconds local = since_epoch + seconds(offset);
  auto day = std::chrono::floor<days>(local);
  std::chrono::year_month_day ymd{std::chrono::sys_days(day)};
  std::chrono::hh_mm_ss<seconds> tod{local - day};
  CivilTime out;
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<unsigned>(ymd.month());
  out.day = static_cast<unsigned>(ymd.day());
  out.hour = static_cast<unsigned>(tod.hours().count());
  out.minute = static_cast<unsigned>(tod.minutes().count());
  out.second = static_cast<unsigned>(tod.seconds().count());
  out.nanosecond = nanos;
  out.offset_seconds = offset;
  out.utc = utc;
  return out;
}

// Whole seconds (floored, so times before 1970 keep a positive fraction) and nanoseconds.
std::pair<seconds, std::uint32_t> split(SystemTime t) {
  // Integer division, so the clock's extremes do not overflow on the way back to nanoseconds.
  std::int64_t ns = std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t whole = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  // Division truncates toward zero, so a negative remainder is moved up by one second: -1 ns gives
  // 0 and -1, then -1 s and 999,999,999 ns.
  if (frac < 0) {
    frac += 1'000'000'000;
    whole -= 1;
  }
  return {seconds(whole), static_cast<std::uint32_t>(frac)};
}

// A cursor over the text being parsed.
struct Reader {
  std::string_view text;
  std::size_t pos = 0;

  // Reads exactly `count` digits. On failure `pos` stays put but `value` may hold a partial
  // number, so callers use it only after success. `pos` never passes the end of the text, which
  // keeps the subtraction from wrapping.
  bool digits(std::size_t count, unsigned &value) {
    if (text.size() - pos < count) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text[pos + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos += count;
    return true;
  }
  bool literal(char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  }
  bool one_of(std::string_view set, char &found) {
    if (pos >= text.size() || set.find(text[pos]) == std::string_view::npos) return false;
    found = text[pos++];
    return true;
  }
};

}  // namespace

CivilTime utc_civil_time(SystemTime t) {
  auto [whole, nanos] = split(t);
  return civil_from(whole, nanos, 0, true);
}

// The result is marked as not UTC even for an offset of 0, so it prints "+00:00" rather than "Z".
CivilTime civil_time_at_offset(SystemTime t, std::chrono::seconds offset) {
  auto [whole, nanos] = split(t);
  return civil_from(whole, nanos, static_cast<std::int32_t>(offset.count()), false);
}

Result<std::chrono::seconds> local_utc_offset(SystemTime t) {
  std::time_t when = static_cast<std::time_t>(split(t).first.count());
  std::tm parts{};
  if (localtime_r(&when, &parts) == nullptr) return fail("local time is not available");
  long off = parts.tm_gmtoff;
  // Rounds to the nearest minute, halves away from zero, working on the magnitude so both signs
  // behave alike: -1172 s gives (1172 + 30) / 60 = 20, so -1200 s.
  long minutes = off >= 0 ? (off + 30) / 60 : -((-off + 30) / 60);
  return std::chrono::seconds(minutes * 60);
}

// The offset is looked up for `t` itself, not for now, so a summer instant formatted in winter
// keeps its summer offset.
Result<CivilTime> local_civil_time(SystemTime t) {
  auto offset = OSTREL_TRY(local_utc_offset(t));
  return civil_time_at_offset(t, offset);
}

std::string format_rfc3339(const CivilTime &time) {
  std::string out = fmt::format("{}T{}", format_date(time), format_time_of_day(time));
  if (time.nanosecond != 0) {
    // Padding to nine digits keeps the leading zeros that give the fraction its size: 5,000,000 ns
    // is "005000000", trimmed to "005". As the value is not zero, a digit is left after trimming.
    std::string frac = fmt::format("{:09}", time.nanosecond);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  if (time.utc) {
    out += 'Z';
  } else {
    int off = time.offset_seconds;
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off before dividing, because -1800 / 3600 is 0 and would lose it; this way
    // -1800 prints as "-00:30".
    int mag = off < 0 ? -off : off;
    out += fmt::format("{}{:02}:{:02}", sign, mag / 3600, mag / 60 % 60);
  }
  return out;
}

std::string current_timestamp() { return format_rfc3339_utc(std::chrono::system_clock::now()); }

std::string format_date(const CivilTime &time) {
  return fmt::format("{:04}-{:02}-{:02}", time.year, time.month, time.day);
}

std::string format_time_of_day(const CivilTime &time) {
  return fmt::format("{:02}:{:02}:{:02}", time.hour, time.minute, time.second);
}

std::string format_compact_date(const CivilTime &time) {
  return fmt::format("{:04}{:02}{:02}", time.year, time.month, time.day);
}

Result<SystemTime> parse_rfc3339(std::string_view text) {
  Reader r{text};
  unsigned year, month, day, hour, minute, second;
  char sep;
  // The chain stops at the first mismatch, so the fields are all set only when the whole of it
  // succeeds.
  if (!(r.digits(4, year) && r.literal('-') && r.digits(2, month) && r.literal('-') &&
        r.digits(2, day) && r.one_of("Tt ", sep) && r.digits(2, hour) && r.literal(':') &&
        r.digits(2, minute) && r.literal(':') && r.digits(2, second)))
    return fail("invalid RFC 3339 time");

  std::uint32_t nanos = 0;
  if (r.literal('.')) {
    std::size_t start = r.pos;
    std::uint32_t scale = 100'000'000;
    // The first digit counts 100,000,000 ns, so ".5" gives 500,000,000. After nine digits `scale`
    // is 0 and further digits add nothing, so a long fraction cannot overflow.
    while (r.pos < text.size() && text[r.pos] >= '0' && text[r.pos] <= '9') {
      nanos += static_cast<std::uint32_t>(text[r.pos] - '0') * scale;
      scale /= 10;
      ++r.pos;
    }
    // A point must be followed by at least one digit.
    if (r.pos == start) return fail("invalid RFC 3339 time");
  }

  long offset = 0;
  char zone;
  if (r.one_of("Zz", zone)) {
  } else if (r.one_of("+-", zone)) {
    unsigned oh, om;
    if (!(r.digits(2, oh) && r.literal(':') && r.digits(2, om)) || oh > 23 || om > 59)
      return fail("invalid RFC 3339 time");
    offset = (zone == '-' ? -1L : 1L) * static_cast<long>(oh * 3600 + om * 60);
  } else {
    return fail("invalid RFC 3339 time");
  }
  // Text left after the zone is an error, not ignored.
  if (r.pos != text.size()) return fail("invalid RFC 3339 time");

  std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(year)),
                                  std::chrono::month(month), std::chrono::day(day)};
  // `ok()` knows month lengths and leap years, so February 30 is refused here. Second 60 passes in
  // any minute and carries over in the sum below.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return fail("invalid RFC 3339 time");

  // The offset is local minus UTC, so it is subtracted: 13:00:00+01:00 becomes 12:00:00 UTC.
  // Four-digit years stay far inside 64 bits when counted in seconds.
  std::int64_t secs =
      static_cast<std::int64_t>(std::chrono::sys_days(ymd).time_since_epoch().count()) * 86400 +
      hour * 3600 + minute * 60 + second - offset;
  using Limits = std::numeric_limits<SystemTime::rep>;
  // The bounds give up one second at each end of the clock's range, so neither the conversion to
  // clock ticks nor the added fraction, always below one second, can overflow.
  constexpr std::int64_t max_secs =
      std::chrono::duration_cast<seconds>(SystemTime::duration(Limits::max())).count() - 1;
  constexpr std::int64_t min_secs =
      std::chrono::duration_cast<seconds>(SystemTime::duration(Limits::min())).count() + 1;
  if (secs > max_secs || secs < min_secs) return fail("RFC 3339 time is out of range");
  return SystemTime(
      std::chrono::duration_cast<SystemTime::duration>(seconds(secs) + nanoseconds(nanos)));
}

}  // namespace ostrel::support

namespace ostrel::support {

Result<SystemTime> parse_log_time(std::string_view text) {
  Reader r{text};
  unsigned year, month, day, hour, minute, second, millis;
  // Each field has a fixed width, milliseconds included, and the check on `pos` refuses trailing
  // text.
  if (!(r.digits(4, year) && r.literal('-') && r.digits(2, month) && r.literal('-') &&
        r.digits(2, day) && r.literal(' ') && r.digits(2, hour) && r.literal(':') &&
        r.digits(2, minute) && r.literal(':') && r.digits(2, second) && r.literal(':') &&
        r.digits(3, millis)) ||
      r.pos != text.size())
    return fail("invalid log time");
  std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(year)),
                                  std::chrono::month(month), std::chrono::day(day)};
  // Second 60 is refused here, unlike in parse_rfc3339.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return fail("invalid log time");
  return SystemTime(std::chrono::sys_days(ymd)) + std::chrono::hours(hour) +
         std::chrono::minutes(minute) + std::chrono::seconds(second) +
         std::chrono::milliseconds(millis);
}

}  // namespace ostrel::support
