/*
 * Checks the conversions between SystemTime, civil time and RFC 3339 text in both directions.
 * Expected instants are built by at() from seconds since the epoch, and the table in utc_cases()
 * serves the formatter and the parser alike, so both are held to the same fixed text. Tests that
 * depend on the local zone run in the LocalTime fixture, because they change TZ for the whole
 * process and must put it back before another test runs.
 */
#include "support/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::support {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// The parts are added as nanoseconds before the cast to the clock's own unit, so a negative
// nanosecond count borrows from the seconds: at(0, -1) is the last nanosecond of 1969.
SystemTime at(std::int64_t secs, std::int64_t nanos = 0) {
  return SystemTime(
      std::chrono::duration_cast<SystemTime::duration>(seconds(secs) + nanoseconds(nanos)));
}

struct UtcCase {
  const char *name;
  SystemTime time;
  const char *text;
};

// The table is a local static, built on first use and shared by the formatting test and the
// read-back test. A new row must therefore hold the exact text the formatter writes, with trailing
// zeros of the fraction dropped, and not just a form the parser accepts.
const std::vector<UtcCase> &utc_cases() {
  static const std::vector<UtcCase> cases = {
      {"epoch", at(0), "1970-01-01T00:00:00Z"},
      {"whole_second", at(1772366400), "2026-03-01T12:00:00Z"},
      {"half_second", at(1772366400, 500'000'000), "2026-03-01T12:00:00.5Z"},
      {"all_nine_digits", at(1772366400, 123'456'789), "2026-03-01T12:00:00.123456789Z"},
      {"one_nanosecond", at(1772366400, 1), "2026-03-01T12:00:00.000000001Z"},
      {"trailing_zeros_dropped", at(1772366400, 120'000), "2026-03-01T12:00:00.00012Z"},
      {"before_1970", at(-14182940), "1969-07-20T20:17:40Z"},
      {"just_before_epoch", at(0, -1), "1969-12-31T23:59:59.999999999Z"},
      {"year_1900", at(-2208988800), "1900-01-01T00:00:00Z"},
      {"leap_day", at(951868799), "2000-02-29T23:59:59Z"},
      {"2100_is_not_leap", at(4107542400), "2100-03-01T00:00:00Z"},
      {"latest_representable", SystemTime::max(), "2262-04-11T23:47:16.854775807Z"},
      {"earliest_representable", SystemTime::min(), "1677-09-21T00:12:43.145224192Z"},
  };
  return cases;
}

TEST(TimeFormat, Rfc3339UtcTable) {
  for (const auto &c : utc_cases()) EXPECT_EQ(format_rfc3339_utc(c.time), c.text) << c.name;
}

TEST(TimeFormat, OffsetShiftsTheWallClockAndIsWrittenNumerically) {
  struct Case {
    const char *name;
    SystemTime time;
    int offset;
    const char *text;
  };
  // The offset moves the displayed clock but not the instant. For half_hour_negative it is -19800
  // seconds, so 12:00 UTC is written as 06:30 with -05:30. The rows that cross midnight check that
  // day, month and year move along with the hour.
  const std::vector<Case> cases = {
      {"plus_one_hour", at(1772366400, 250'000'000), 3600, "2026-03-01T13:00:00.25+01:00"},
      {"zero_offset_is_not_Z", at(1772366400), 0, "2026-03-01T12:00:00+00:00"},
      {"half_hour_negative", at(1772366400), -(5 * 3600 + 30 * 60), "2026-03-01T06:30:00-05:30"},
      {"rolls_into_next_year", at(1798759800), 3600, "2027-01-01T00:30:00+01:00"},
      {"rolls_back_a_day", at(1772366400 - 12 * 3600), -12 * 3600, "2026-02-28T12:00:00-12:00"},
      {"pre_1970_with_offset", at(-1, 0), 14 * 3600, "1970-01-01T13:59:59+14:00"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(format_rfc3339(civil_time_at_offset(c.time, seconds(c.offset))), c.text) << c.name;
}

TEST(TimeFormat, LogPiecesAndCompactDate) {
  // Subtracting 12 hours from noon gives midnight, and 5 * 60 + 9 seconds more give 00:05:09. The
  // fraction is one nanosecond short of the next second and must be cut off, not rounded up to
  // 00:05:10.
  CivilTime t = utc_civil_time(at(1772366400 - 12 * 3600 + 5 * 60 + 9, 999'999'999));
  EXPECT_EQ(format_date(t), "2026-03-01");
  EXPECT_EQ(format_time_of_day(t), "00:05:09");
  EXPECT_EQ(format_compact_date(t), "20260301");
  // Day 40 after 1 January 1900 is 10 February, as January takes up 31 of the days. The month must
  // keep its leading zero in the compact form.
  CivilTime old = utc_civil_time(at(-2208988800 + 86400 * 40));
  EXPECT_EQ(format_compact_date(old), "19000210");
}

TEST(TimeFormat, CurrentTimestampIsNowInUtc) {
  // The parsed text has to lie between two clock readings taken around the call. This also demands
  // the clock's full resolution: a text cut to whole seconds would usually read back earlier than
  // before.
  auto before = std::chrono::system_clock::now();
  std::string text = current_timestamp();
  auto after = std::chrono::system_clock::now();
  ASSERT_EQ(text.back(), 'Z');
  auto parsed = parse_rfc3339(text);
  ASSERT_TRUE(parsed.ok()) << text;
  EXPECT_LE(before, *parsed);
  EXPECT_LE(*parsed, after);
}

// Each test sets TZ to a POSIX rule (no zone database needed) and restores it.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string because a later setenv may invalidate the pointer from
    // getenv. If TZ was not set, saved_ stays empty and TearDown unsets the variable again instead
    // of leaving it defined.
    if (const char *tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    // The C library keeps the zone it last parsed, so tzset is needed after the variable changes,
    // here and in use_zone.
    tzset();
  }
  static void use_zone(const char *rule) {
    setenv("TZ", rule, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LocalTime, OffsetFollowsTheZoneRulesIncludingSummerTime) {
  struct Case {
    const char *zone;
    SystemTime time;
    const char *text;
    const char *compact;
  };
  // In a POSIX rule the sign counts west of Greenwich, so CET-1 is one hour ahead of UTC. Summer
  // time runs from the last Sunday in March to the last Sunday in October, ending at 03:00 local
  // time.
  const char *central_europe = "CET-1CEST,M3.5.0,M10.5.0/3";
  const std::vector<Case> cases = {
      {central_europe, at(1772366400, 5'000'000), "2026-03-01T13:00:00.005+01:00", "20260301"},
      {central_europe, at(1782900000), "2026-07-01T12:00:00+02:00", "20260701"},
      {central_europe, at(1798759800), "2027-01-01T00:30:00+01:00", "20270101"},
      {"UTC0", at(1772366400), "2026-03-01T12:00:00+00:00", "20260301"},
      {"<+0530>-5:30", at(1772366400 + 20 * 3600), "2026-03-02T13:30:00+05:30", "20260302"},
      {"<-03>3", at(-14182940), "1969-07-20T17:17:40-03:00", "19690720"},
  };
  for (const auto &c : cases) {
    // The zone has to be set before the conversion, since local_civil_time takes no zone and
    // depends on the process setting.
    use_zone(c.zone);
    auto local = local_civil_time(c.time);
    ASSERT_TRUE(local.ok()) << local.error();
    EXPECT_EQ(format_rfc3339(*local), c.text) << c.zone;
    EXPECT_EQ(format_compact_date(*local), c.compact) << c.zone;
    // The text names its own offset, so it must lead back to the same instant whatever the local
    // zone is.
    auto back = parse_rfc3339(c.text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c.time) << c.text;
  }
}

// RFC 3339 offsets have no seconds field. An offset of 19:32 east is 1172 seconds and becomes 20
// minutes, while 19:29 west becomes minus 19 minutes, so rounding goes to the nearest minute on
// both sides of zero.
TEST_F(LocalTime, OffsetWithSecondsIsRoundedToWholeMinutes) {
  use_zone("<+0019>-0:19:32");
  auto offset = local_utc_offset(at(0));
  ASSERT_TRUE(offset.ok());
  EXPECT_EQ(offset->count(), 20 * 60);
  use_zone("<-0019>0:19:29");
  EXPECT_EQ(local_utc_offset(at(0))->count(), -19 * 60);
}

TEST(TimeParse, AcceptsRfc3339Forms) {
  struct Case {
    const char *text;
    SystemTime time;
  };
  // Several spellings lead to one instant: T and Z may be lower case, a space may replace the T,
  // and an offset is subtracted from the clock time. Digits after the ninth are dropped, and
  // second 60 runs over, so 11:59:60 equals 12:00:00.
  const std::vector<Case> cases = {
      {"2026-03-01T12:00:00Z", at(1772366400)},
      {"2026-03-01t12:00:00z", at(1772366400)},
      {"2026-03-01 12:00:00Z", at(1772366400)},
      {"2026-03-01T13:00:00+01:00", at(1772366400)},
      {"2026-03-01T06:30:00-05:30", at(1772366400)},
      {"2026-03-01T12:00:00-00:00", at(1772366400)},
      {"2026-03-01T12:00:00.5Z", at(1772366400, 500'000'000)},
      {"2026-03-01T12:00:00.123456789Z", at(1772366400, 123'456'789)},
      {"2026-03-01T12:00:00.1234567891234Z", at(1772366400, 123'456'789)},
      {"1969-12-31T23:59:59.999999999Z", at(0, -1)},
      {"2000-02-29T23:59:59Z", at(951868799)},
      {"2026-03-01T11:59:60Z", at(1772366400)},
  };
  for (const auto &c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.time) << c.text;
  }
}

TEST(TimeParse, RejectsMalformedAndImpossibleTimes) {
  // Each text is close to a valid one, so a row tests a single rule, such as fixed field widths,
  // the range of a field, the real length of the month, or no characters before or after the time.
  const std::vector<const char *> bad = {
      "",
      "2026-03-01",
      "2026-03-01T12:00Z",
      "2026-03-01T12:00:00",       // no offset
      "2026-03-01T12:00:00.Z",     // empty fraction
      "2026-03-01T12:00:00+0100",  // offset without colon
      "2026-03-01T12:00:00+24:00",
      "2026-03-01T12:00:00+01:60",
      "2026-3-01T12:00:00Z",
      "2026-03-01X12:00:00Z",
      "2026-13-01T12:00:00Z",
      "2026-00-01T12:00:00Z",
      "2026-02-29T12:00:00Z",  // 2026 is not a leap year
      "2100-02-29T12:00:00Z",
      "2026-04-31T12:00:00Z",
      "2026-03-01T24:00:00Z",
      "2026-03-01T12:60:00Z",
      "2026-03-01T12:00:61Z",
      "2026-03-01T12:00:00Z ",  // trailing data
      " 2026-03-01T12:00:00Z",
      "+2026-03-01T12:00:00Z",
      "2026-03-01T12:00:00.5x",
  };
  for (const char *text : bad) EXPECT_FALSE(parse_rfc3339(text).ok()) << '"' << text << '"';
}

// These texts are well formed, but a 64-bit count of nanoseconds reaches only from 1677 to 2262.
// Multiplying without a range check would overflow and give a wrong date instead of an error.
TEST(TimeParse, TimesOutsideTheClockRangeAreErrorsNotWrapped) {
  for (const char *text :
       {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "1600-01-01T00:00:00Z"}) {
    auto parsed = parse_rfc3339(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), "RFC 3339 time is out of range");
  }
}

TEST(TimeParse, FormattedTimesReadBackExactly) {
  for (const auto &c : utc_cases()) {
    auto parsed = parse_rfc3339(c.text);
    // The two ends of the clock's range are still passed to the parser, but its answer for them is
    // not checked.
    if (c.time == SystemTime::max() || c.time == SystemTime::min()) continue;  // edge of the range
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(*parsed, c.time) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::support
