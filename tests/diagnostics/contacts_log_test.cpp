#include "diagnostics/contacts_log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "support/crypto.hpp"
#include "support/hex.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::contacts_log {
namespace {

namespace json = support::json;
using namespace std::chrono;
using testlib::TempDir;
using testlib::names_in;

ContactsLogPayload payload_of(const std::string &text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  auto payload = read_contacts_log_payload(*parsed);
  EXPECT_TRUE(payload.ok()) << payload.error();
  return *payload;
}

support::SystemTime at(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0) {
  return sys_days{year{y} / m / d} + hours(h) + minutes(min) + seconds(s);
}

TEST(ContactsLogValidate, RecordRules) {
  const std::string uuid = "0123ABCD-ef01-4567-89ab-CDEF01234567";
  struct Case {
    std::string fields;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {R"(,"requestId":")" + uuid + "\"", true},
      {R"(,"contactId":"0123ABCD-ef01-4567-89ab-CDEF0123456")", false},  // 35 characters
      {R"(,"jobId":"0123ABCDe-f01-4567-89ab-CDEF01234567")", false},     // dash at 9
      {R"(,"requestId":"0123ABCD-ef01-4567-89ab-CDEF0123456g")", false},
      {R"(,"statusCode":99)", false},
      {R"(,"statusCode":100)", true},
      {R"(,"statusCode":599)", true},
      {R"(,"statusCode":600)", false},
      {R"(,"durationMs":604800000)", true},
      {R"(,"durationMs":604800001)", false},
      {R"(,"accountId":")" + std::string(256, 'a') + "\"", true},
      {R"(,"accountId":")" + std::string(257, 'a') + "\"", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(validate_payload(payload_of(R"({"event":"notice_shown")" + c.fields + "}")), c.valid)
        << c.fields;
}

TEST(ContactsLogChannel, HoldsAtMost256AndRefusesWhenFullOrClosed) {
  Channel channel;
  const auto record = payload_of(R"({"event":"refresh_clicked"})");
  for (std::size_t i = 0; i < kChannelCapacity; ++i) ASSERT_TRUE(offer(channel, record)) << i;
  EXPECT_FALSE(offer(channel, record));  // the 257th is dropped
  EXPECT_EQ(channel.size(), 256u);
  ASSERT_TRUE(channel.receive_until(steady_clock::now()).has_value());
  EXPECT_TRUE(offer(channel, record));  // room again once the writer took one
  channel.close();
  EXPECT_FALSE(offer(channel, record));
  // An invalid record never reaches the channel.
  Channel other;
  EXPECT_FALSE(offer(other, payload_of(R"({"event":"refresh_clicked","statusCode":7})")));
  EXPECT_EQ(other.size(), 0u);
}

TEST(ContactsLogEntry, SortedKeysNullsAndAccountDigest) {
  const auto now = at(2026, 3, 1, 8, 15, 30);
  auto line = json::write_sorted_compact(entry_object(
      payload_of(R"({"event":"request_finished","operation":"tags_list","result":"failed",)"
                 R"("reason":"http_error","accountId":"acct-1","durationMs":12,"statusCode":503})"),
      now));
  const std::string ref = account_ref("acct-1");
  EXPECT_EQ(ref.size(), 24u);
  EXPECT_EQ(ref, support::encode_hex(support::sha256("acct-1")).substr(0, 24));
  EXPECT_EQ(line, R"({"accountRef":")" + ref +
                      R"(","contactId":null,"durationMs":12,"event":"request_finished",)"
                      R"("jobId":null,"level":"warn","operation":"tags_list","reason":"http_error",)"
                      R"("requestId":null,"result":"failed","statusCode":503,)"
                      R"("time":"2026-03-01T08:15:30Z"})");
  EXPECT_EQ(line.find("acct-1"), std::string::npos);
  auto info = entry_object(payload_of(R"({"event":"notice_shown","result":"succeeded"})"), now);
  EXPECT_EQ(info["level"], "info");
  EXPECT_FALSE(info.contains("accountRef"));
}

TEST(ContactsLogStamp, ParsesOnlyTheFileNameForm) {
  const std::pair<const char *, std::optional<std::int64_t>> cases[] = {
      {"contacts-ui-2026-03-01-08-15-30.log", 1772352930},
      {"contacts-ui-2026-03-01-08-15-30-12.log", 1772352930},
      {"contacts-ui-2026-03-01-08-15.log", std::nullopt},
      {"contacts-ui-2026-3-01-08-15-30.log", std::nullopt},
      {"contacts-ui-2026-03-01-08-15-30-.log", std::nullopt},
      {"contacts-ui-2026-03-01-08-15-30.txt", std::nullopt},
      {"contacts-2026-03-01-08-15-30.log", std::nullopt},
      {"contacts-ui-2026-13-01-08-15-30.log", std::nullopt},
  };
  for (const auto &[name, stamp] : cases) EXPECT_EQ(parse_file_stamp(name), stamp) << name;
}

TEST(ContactsLogWriter, NamesFilesByStampAndRollsOverAtMidnightAndSize) {
  TempDir dir;
  const auto logs = dir / "home" / "avatar";
  const auto record = payload_of(R"({"event":"notice_shown"})");
  const auto t0 = at(2026, 3, 1, 23, 59, 58);
  Writer first(logs);
  ASSERT_TRUE(first.write_entry(record, t0).ok());
  Writer second(logs);  // another process opening a file in the same second
  ASSERT_TRUE(second.write_entry(record, t0).ok());
  EXPECT_EQ(names_in(logs), (std::vector<std::string>{"contacts-ui-2026-03-01-23-59-58-1.log",
                                                      "contacts-ui-2026-03-01-23-59-58.log"}));
  struct stat st {};
  ASSERT_EQ(::stat(logs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(first.current_path()->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(first.write_entry(record, t0 + seconds(1)).ok());
  EXPECT_EQ(first.current_path()->filename(), "contacts-ui-2026-03-01-23-59-58.log");
  ASSERT_TRUE(first.write_entry(record, t0 + seconds(2)).ok());  // after UTC midnight
  EXPECT_EQ(first.current_path()->filename(), "contacts-ui-2026-03-02-00-00-00.log");
  const std::string line = testlib::read_file(*first.current_path());
  EXPECT_EQ(line.back(), '\n');

  // Fill a file to just under the cap: the next line opens a new file.
  const auto t1 = at(2026, 3, 5, 10);
  Writer sized(dir / "sized");
  ASSERT_TRUE(sized.write_entry(record, t1).ok());
  const auto big = *sized.current_path();
  const std::size_t per_line = testlib::read_file(big).size();
  const std::size_t lines = kMaxFileBytes / per_line;
  for (std::size_t i = 1; i < lines; ++i) ASSERT_TRUE(sized.write_entry(record, t1).ok());
  EXPECT_EQ(sized.current_path(), big);
  ASSERT_TRUE(sized.write_entry(record, t1).ok());
  EXPECT_NE(sized.current_path(), big);
  EXPECT_EQ(std::filesystem::file_size(big), lines * per_line);
}

TEST(ContactsLogWriter, DropsInvalidRecordsWithoutError) {
  TempDir dir;
  Writer writer(dir / "avatar");
  auto record = payload_of(R"({"event":"notice_shown"})");
  ASSERT_TRUE(writer.write_entry(record, at(2026, 3, 1)).ok());
  const std::size_t base = json::write_sorted_compact(entry_object(record, at(2026, 3, 1))).size();
  EXPECT_LT(base, kMaxEntryBytes);
  record.status_code = 42;  // invalid: dropped without error
  ASSERT_TRUE(writer.write_entry(record, at(2026, 3, 1)).ok());
  EXPECT_EQ(testlib::read_file(*writer.current_path()).size(), base + 1);
}

TEST(ContactsLogWriter, RefusesALinkedLogDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "avatar");
  EXPECT_EQ(ensure_log_dir(dir / "avatar").error(), "invalid log directory");
  Writer writer(dir / "avatar");
  EXPECT_FALSE(writer.write_entry(payload_of(R"({"event":"notice_shown"})"), at(2026, 3, 1)).ok());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "real"));
}

TEST(ContactsLogRetention, RemovesStampedFilesOlderThanSevenDays) {
  TempDir dir;
  const auto logs = dir / "avatar";
  std::filesystem::create_directories(logs);
  const auto now = at(2026, 3, 10, 12);
  for (const char *name :
       {"contacts-ui-2026-03-02-12-00-00.log",    // eight days: removed
        "contacts-ui-2026-03-03-12-00-00-3.log",  // exactly seven days: removed
        "contacts-ui-2026-03-03-12-00-01.log",    // seven days less a second: kept
        "contacts-ui-2026-03-04-12-00-00.log",    // six days: kept
        "contacts-ui-2020-01-01-00-00-00.txt",    // not a stamp name: kept
        "notes.log"})
    testlib::write_file(logs / name, "x\n");
  std::filesystem::create_directory(logs / "contacts-ui-2020-01-01-00-00-00.log");  // not a file
  Writer writer(logs);
  writer.prune_old_files(now);
  EXPECT_EQ(names_in(logs),
            (std::vector<std::string>{"contacts-ui-2020-01-01-00-00-00.log",
                                      "contacts-ui-2020-01-01-00-00-00.txt",
                                      "contacts-ui-2026-03-03-12-00-01.log",
                                      "contacts-ui-2026-03-04-12-00-00.log", "notes.log"}));
}

TEST(ContactsLogWriterLoop, WritesQueuedRecordsAndEndsWhenClosed) {
  TempDir dir;
  Channel channel;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(offer(channel, payload_of(R"({"event":"notice_failed"})")));
  channel.close();
  writer_loop(channel, Writer(dir / "avatar"));
  const auto names = names_in(dir / "avatar");
  ASSERT_EQ(names.size(), 1u);
  const std::string text = testlib::read_file(dir / "avatar" / names[0]);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

}  // namespace
}  // namespace ostrel::contacts_log
