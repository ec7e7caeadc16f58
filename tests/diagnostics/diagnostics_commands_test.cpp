// The four diagnostics commands through the harness.

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <thread>

#include "app/app_harness.hpp"
#include "support/time.hpp"

namespace ostrel::testlib {
namespace {

namespace fs = std::filesystem;

class DiagnosticsCommands : public testing::Test {
 protected:
  fs::path data_home() const { return homes.home() / ".ostrel-server"; }

  TempHomes homes;
  HarnessClient client{{}};
};

TEST_F(DiagnosticsCommands, AppendErrorLogWritesTheRedactedLine) {
  Invoked answer = client.invoke(
      "append_error_log",
      {{"payload",
        {{"source", "web"}, {"message", "boom"}, {"details", {{"Authorization", "Bearer s3cr3t"}}}}}});
  ASSERT_TRUE(answer.ok) << answer.error.value_or("");
  const Json value = answer.value();
  EXPECT_EQ(value["ok"], true);
  const fs::path path = value["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), data_home());
  EXPECT_EQ(path.filename().string().size(), 18u);
  const std::string text = read_file(path);
  EXPECT_NE(text.find(R"("details":{"Authorization":"<redacted>"})"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);

  Invoked missing = client.invoke("append_error_log", {{"payload", {{"source", "web"}}}});
  ASSERT_FALSE(missing.ok);
  EXPECT_NE(missing.error->find("missing field `message`"), std::string::npos) << *missing.error;
}

TEST_F(DiagnosticsCommands, AppendContactsUiLogAnswersNullAndTheWriterWrites) {
  Invoked dropped = client.invoke(
      "append_contacts_ui_log", {{"payload", {{"event", "notice_shown"}, {"statusCode", 99}}}});
  ASSERT_TRUE(dropped.ok);
  EXPECT_EQ(*dropped.json, "null");
  Invoked answer = client.invoke(
      "append_contacts_ui_log",
      {{"payload", {{"event", "refresh_clicked"}, {"accountId", "acct-1"}, {"statusCode", 200}}}});
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(*answer.json, "null");

  const fs::path dir = data_home() / "avatar";
  std::string text;
  for (int i = 0; i < 100 && text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec)) text = read_file(entry.path());
  }
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;  // the invalid one dropped
  EXPECT_NE(text.find(R"("event":"refresh_clicked")"), std::string::npos);
  EXPECT_EQ(text.find("acct-1"), std::string::npos);

  Invoked unknown =
      client.invoke("append_contacts_ui_log", {{"payload", {{"event", "no_such_event"}}}});
  EXPECT_FALSE(unknown.ok);
}

TEST_F(DiagnosticsCommands, RecordsQueuedWhenTheApplicationQuitsAreWritten) {
  // As many records as the channel holds, sent without waiting, then quit.
  constexpr int kRecords = 256;
  for (int i = 0; i < kRecords; ++i)
    client.send({{"op", "invoke"},
                 {"command", "append_contacts_ui_log"},
                 {"window", "main"},
                 {"origin", "local"},
                 {"args", {{"payload", {{"event", "refresh_clicked"}, {"accountId", "acct-" + std::to_string(i)}}}}}});
  EXPECT_EQ(client.shutdown(), 0);
  std::size_t lines = 0;
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(data_home() / "avatar", ec)) {
    const std::string text = read_file(entry.path());
    lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kRecords));
}

TEST_F(DiagnosticsCommands, CollectAnswersABundleAndChecksItsArguments) {
  fs::create_directories(data_home());
  const std::string stamp = support::format_compact_date(
      support::local_civil_time(std::chrono::system_clock::now()).value());
  write_file(data_home() / (stamp + "-error.log"),
             R"({"timestamp":")" + support::current_timestamp() + R"(","message":"m"})" "\n");

  Invoked bundle =
      client.invoke("collect_feedback_diagnostics", {{"jobId", "job-1"}, {"accountId", "acct-1"}});
  ASSERT_TRUE(bundle.ok) << bundle.error.value_or("");
  const Json value = bundle.value();
  EXPECT_EQ(value["filename"].get<std::string>().rfind("veltan-feedback-", 0), 0u);
  std::vector<std::uint8_t> bytes = value["bytes"].get<std::vector<std::uint8_t>>();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  EXPECT_GE(zip_name_locate(archive, "manifest.json", 0), 0);
  EXPECT_GE(zip_name_locate(archive, ("desktop/" + stamp + "-error.log").c_str(), 0), 0);
  zip_discard(archive);
  zip_error_fini(&error);

  const std::pair<Json, std::string> refused[] = {
      {{{"jobId", "a.b"}, {"accountId", "acct-1"}}, R"("Invalid diagnostic job ID")"},
      {{{"jobId", ""}, {"accountId", "acct-1"}}, R"("Invalid diagnostic job ID")"},
      {{{"jobId", "job-2"}, {"accountId", "a/b"}}, R"("Invalid diagnostic account")"},
  };
  for (const auto &[args, text] : refused) {
    Invoked answer = client.invoke("collect_feedback_diagnostics", args);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(*answer.error, text) << args.dump();
  }
}

TEST_F(DiagnosticsCommands, CancelBeforeStartRefusesThatJob) {
  Invoked cancel = client.invoke("cancel_feedback_diagnostics", {{"jobId", "job-9"}});
  ASSERT_TRUE(cancel.ok) << cancel.error.value_or("");
  EXPECT_EQ(*cancel.json, "null");
  Invoked collect =
      client.invoke("collect_feedback_diagnostics", {{"jobId", "job-9"}, {"accountId", "acct-1"}});
  ASSERT_FALSE(collect.ok);
  EXPECT_EQ(*collect.error, R"("Diagnostic collection cancelled")");
  // The mark is used up; without a data home the job then fails on its own.
  Invoked again =
      client.invoke("collect_feedback_diagnostics", {{"jobId", "job-9"}, {"accountId", "acct-1"}});
  ASSERT_FALSE(again.ok);
  EXPECT_EQ(*again.error, R"("Diagnostic home unavailable")");
  fs::create_directories(data_home());
  Invoked now =
      client.invoke("collect_feedback_diagnostics", {{"jobId", "job-9"}, {"accountId", "acct-1"}});
  EXPECT_TRUE(now.ok) << now.error.value_or("");

  Invoked invalid = client.invoke("cancel_feedback_diagnostics", {{"jobId", std::string(129, 'a')}});
  ASSERT_FALSE(invalid.ok);
  EXPECT_EQ(*invalid.error, R"("Invalid diagnostic job ID")");
}

}  // namespace
}  // namespace ostrel::testlib
