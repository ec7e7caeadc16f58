#include "diagnostics/feedback_diagnostics/record_filter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/time.hpp"
#include "support/unique_fd.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::feedback_diagnostics::record_filter {
namespace {

using testlib::TempDir;

struct Filtered {
  RecordFilterStats stats;
  std::string output;
};

Filtered run(const std::string &content, std::int64_t start, std::int64_t end,
             const Check &check = [] { return ok(); }) {
  TempDir dir;
  testlib::write_file(dir / "log", content);
  support::UniqueFd fd(::open((dir / "log").c_str(), O_RDONLY | O_CLOEXEC));
  Filtered out;
  auto stats = filter_records(
      fd.get(), content.size(),
      [&](std::string_view line) {
        out.output += line;
        return ok();
      },
      start, end, check);
  EXPECT_TRUE(stats.ok()) << stats.error();
  if (stats.ok()) out.stats = *stats;
  return out;
}

TEST(RecordFilterTime, LineForms) {
  const std::int64_t t = 1772352930123;  // 2026-03-01T08:15:30.123Z
  const std::pair<const char *, std::optional<std::int64_t>> cases[] = {
      {"timestamp=2026-03-01T08:15:30.123Z level=info msg=x\n", t},
      {"timestamp=2026-03-01T09:15:30.123+01:00\n", t},
      {R"({"timestamp":"2026-03-01T08:15:30.123Z","time":"1999-01-01T00:00:00Z"})", t},
      {R"({"time":"2026-03-01T08:15:30.123Z"})", t},
      {R"({"time":"2026-03-01 08:15:30:123"})", t},
      {R"({"timestamp":"garbage","time":"2026-03-01 08:15:30:123"})", t},
      {R"({"timestamp":"2026-03-01 08:15:30.123"})", std::nullopt},
      {R"({"time":"2026-03-01 08:15:30:12"})", std::nullopt},
      {"2026-03-01T08:15:30Z plain text\n", std::nullopt},
      {R"({"message":"no time"})", std::nullopt},
      {"{not json\n", std::nullopt},
  };
  for (const auto &[line, expected] : cases) EXPECT_EQ(record_time_ms(line), expected) << line;
  EXPECT_FALSE(support::parse_log_time("2026-02-30 00:00:00:000").ok());
}

std::string json_line(const char *time, const char *msg) {
  return std::string(R"({"time":")") + time + R"(","msg":")" + msg + "\"}\n";
}

TEST(RecordFilter, KeepsTheWindowInclusiveWithContinuations) {
  const auto start = *support::parse_rfc3339("2026-03-01T00:00:00Z");
  const auto end = *support::parse_rfc3339("2026-03-01T12:00:00Z");
  const auto ms = [](support::SystemTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  const std::string content = json_line("2026-02-28T23:59:59.999Z", "before") +
                              "    at old frame\n" +  // continuation of a discarded record
                              json_line("2026-03-01T00:00:00Z", "at start") +
                              "    at kept frame\n" + "Caused by: boom\n" +
                              "undated noise\n" +
                              "    at orphan frame\n" +  // continuation after an unparsed line
                              json_line("2026-03-01T12:00:00Z", "at end") +
                              json_line("2026-03-01T12:00:00.001Z", "after") +
                              "timestamp=2026-03-01T06:00:00Z last";  // no final line feed
  auto out = run(content, ms(start), ms(end));
  EXPECT_EQ(out.output, json_line("2026-03-01T00:00:00Z", "at start") + "    at kept frame\n" +
                            "Caused by: boom\n" + json_line("2026-03-01T12:00:00Z", "at end") +
                            "timestamp=2026-03-01T06:00:00Z last");
  EXPECT_EQ(out.stats.retained_lines, 5u);
  EXPECT_EQ(out.stats.discarded_lines, 3u);
  EXPECT_EQ(out.stats.unparsed_lines, 2u);
  EXPECT_EQ(out.stats.oversized_lines, 0u);
  EXPECT_EQ(out.stats.retained_bytes, out.output.size());
  EXPECT_EQ(out.stats.first_record_at_ms, ms(start));
  EXPECT_EQ(out.stats.last_record_at_ms, ms(end));
  EXPECT_EQ(support::json::write_compact(out.stats.to_json()),
            R"({"retainedLines":5,"discardedLines":3,"unparsedLines":2,"oversizedLines":0,)"
            R"("retainedBytes":)" + std::to_string(out.output.size()) +
                R"(,"firstRecordAtMs":)" + std::to_string(ms(start)) + R"(,"lastRecordAtMs":)" +
                std::to_string(ms(end)) + "}");
}

TEST(RecordFilter, OversizedLinesAreCountedAndNotWritten) {
  const std::string prefix = "timestamp=2026-03-01T06:00:00Z ";
  const std::string at_cap = prefix + std::string(kMaxLineBytes - prefix.size() - 1, 'x') + "\n";
  const std::string over = prefix + std::string(kMaxLineBytes - prefix.size(), 'y') + "\n";
  ASSERT_EQ(at_cap.size(), kMaxLineBytes);
  ASSERT_EQ(over.size(), kMaxLineBytes + 1);
  // The continuation follows the oversized line, whose verdict is "dropped".
  auto out = run(at_cap + over + "    at frame of nothing\n", 0, INT64_MAX);
  EXPECT_EQ(out.stats.oversized_lines, 1u);
  EXPECT_EQ(out.stats.retained_lines, 1u);
  EXPECT_EQ(out.stats.unparsed_lines, 1u);
  EXPECT_TRUE(out.output == at_cap) << out.output.size();
}

TEST(RecordFilter, NoDatedLineRetainsNothingAndNullTimes) {
  auto out = run("one\ntwo\n", 0, INT64_MAX);
  EXPECT_EQ(out.stats.retained_lines, 0u);
  EXPECT_EQ(out.stats.unparsed_lines, 2u);
  EXPECT_EQ(out.stats.to_json()["firstRecordAtMs"], nullptr);
}

TEST(RecordFilter, StopsWithTheJobsError) {
  TempDir dir;
  testlib::write_file(dir / "log", std::string(20000, '\n'));
  support::UniqueFd fd(::open((dir / "log").c_str(), O_RDONLY | O_CLOEXEC));
  int checks = 0;
  auto stats = filter_records(
      fd.get(), 20000, [](std::string_view) { return ok(); }, 0, 1,
      [&]() -> Status { return ++checks < 2 ? ok() : fail("Diagnostic collection cancelled"); });
  EXPECT_EQ(stats.error(), "Diagnostic collection cancelled");
}

}  // namespace
}  // namespace ostrel::feedback_diagnostics::record_filter
