#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "diagnostics/bundle_fixture.hpp"
#include "testlib/deep_tree.hpp"

namespace ostrel::feedback_diagnostics {
namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using namespace std::chrono;
using namespace bundle_testing;

TEST_F(BundleTest, CollectsEachSourceIntoEntriesWithAManifest) {
  const auto recent = kNow - hours(1);
  put(home() / "20260301-error.log",
      record("2026-02-28T10:00:00Z", "old") + record("2026-03-01T11:00:00Z", "new"), recent);
  put(home() / "2026030-error.log", record("2026-03-01T11:00:00Z"), recent);  // seven digits
  put(home() / "startup-error.json", "{}", recent);  // only in the profile
  put(profile() / "startup-error.json", R"({"code":"X"})", kNow - hours(2));
  put(profile() / "native/xdg-data/opencode/log" / "run.log",
      "timestamp=2026-03-01T10:00:00Z ok\n", recent);
  put(home() / "avatar" / "contacts-ui-2026-03-01-08-15-30.log",
      record("2026-03-01T08:15:30Z"), recent);
  put(home() / "avatar" / "agent-run-2026-03-01-08-15-30.log", "no dates here\n", recent);
  put(home() / "avatar" / "memory-upload-2026-02-01-00-00-00.log", record("2026-02-01T00:00:00Z"),
      kNow - hours(13));
  fs::create_symlink(home() / "20260301-error.log",
                     home() / "avatar" / "contacts-2026-03-01-08-15-30-01.log");

  auto bundle = collect();
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  EXPECT_EQ(bundle->filename, "veltan-feedback-20260301-120000.zip");
  auto entries = read_zip(bundle->bytes);
  std::vector<std::string> names;
  for (const auto &[name, entry] : entries) {
    names.push_back(name);
    EXPECT_EQ(entry.mode, 0100644u) << name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"avatar/contacts-ui-2026-03-01-08-15-30.log",
                                             "desktop/20260301-error.log", "manifest.json",
                                             "opencode/run.log", "server/startup-error.json"}));
  EXPECT_EQ(entries["desktop/20260301-error.log"].content, record("2026-03-01T11:00:00Z", "new"));
  EXPECT_EQ(entries["server/startup-error.json"].content, R"({"code":"X"})");

  const auto manifest = manifest_of(*bundle);
  std::vector<std::string> keys;
  for (auto it = manifest.begin(); it != manifest.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"windowStartMs", "windowEndMs", "sourceScope",
                                            "contentPolicy", "redaction", "selected", "skipped",
                                            "omittedSkipCount", "directoryScanLimited"}));
  EXPECT_EQ(manifest["windowEndMs"], ms(kNow));
  EXPECT_EQ(manifest["windowStartMs"], ms(kNow) - 43'200'000);
  EXPECT_EQ(manifest["directoryScanLimited"], false);
  // Error logs first, then the start-up snapshot, then other logs newest first, then by path.
  std::vector<std::string> selected;
  for (const auto &file : manifest["selected"]) selected.push_back(file["sourcePath"]);
  EXPECT_EQ(selected, (std::vector<std::string>{"20260301-error.log",
                                                profile_rel() + "/startup-error.json",
                                                "avatar/contacts-ui-2026-03-01-08-15-30.log",
                                                profile_rel() +
                                                    "/native/xdg-data/opencode/log/run.log"}));
  const auto &error_log = manifest["selected"][0];
  EXPECT_EQ(json::write_compact(error_log),
            R"({"path":"desktop/20260301-error.log","sourcePath":"20260301-error.log",)"
            R"("timeBasis":"recordTimestamp","retainedLines":1,"discardedLines":1,)"
            R"("unparsedLines":0,"oversizedLines":0,"retainedBytes":)" +
                std::to_string(record("2026-03-01T11:00:00Z", "new").size()) +
                R"(,"firstRecordAtMs":)" + std::to_string(ms(kNow - hours(1))) +
                R"(,"lastRecordAtMs":)" + std::to_string(ms(kNow - hours(1))) +
                R"(,"modifiedAtMs":)" + std::to_string(ms(recent)) + R"(,"snapshotBytes":)" +
                std::to_string(fs::file_size(home() / "20260301-error.log")) + "}");
  EXPECT_EQ(manifest["selected"][1]["timeBasis"], "fileModifiedTime");
  EXPECT_FALSE(manifest["selected"][1].contains("retainedLines"));

  std::map<std::string, std::string> skipped;
  for (const auto &skip : manifest["skipped"]) skipped[skip["path"]] = skip["reason"];
  EXPECT_EQ(skipped, (std::map<std::string, std::string>{
                         {"avatar/agent-run-2026-03-01-08-15-30.log", "no_records_in_window"},
                         {"avatar/contacts-2026-03-01-08-15-30-01.log", "not_regular_or_symlink"},
                         {"avatar/memory-upload-2026-02-01-00-00-00.log", "outside_time_window"}}));
  for (const auto &skip : manifest["skipped"])
    EXPECT_EQ(skip.contains("filtering"), skip["reason"] == "no_records_in_window");
}

TEST_F(BundleTest, WindowEdgeAndFutureTimes) {
  const auto line = record("2026-03-01T11:00:00Z");
  put(home() / "20260228-error.log", line, kNow - hours(12));
  put(home() / "20260227-error.log", line, kNow - hours(12) - milliseconds(1));
  put(home() / "20260302-error.log", line, kNow + seconds(1));
  auto bundle = collect();
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  const auto manifest = manifest_of(*bundle);
  ASSERT_EQ(manifest["selected"].size(), 1u);
  EXPECT_EQ(manifest["selected"][0]["sourcePath"], "20260228-error.log");
  std::map<std::string, std::string> skipped;
  for (const auto &skip : manifest["skipped"]) skipped[skip["path"]] = skip["reason"];
  // Named as the data home's selected files are, under "desktop/".
  EXPECT_EQ(skipped, (std::map<std::string, std::string>{
                         {"desktop/20260227-error.log", "outside_time_window"},
                         {"desktop/20260302-error.log", "outside_time_window"}}));
}

TEST_F(BundleTest, KeepsThe128NewestCandidates) {
  for (int i = 0; i < 129; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "contacts-ui-2026-03-01-10-%02d-%02d.log", i / 60, i % 60);
    put(home() / "avatar" / name, record("2026-03-01T11:00:00Z"), kNow - minutes(200 - i));
  }
  auto bundle = collect();
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  const auto manifest = manifest_of(*bundle);
  EXPECT_EQ(manifest["selected"].size(), 128u);
  ASSERT_EQ(manifest["skipped"].size(), 1u);
  EXPECT_EQ(manifest["skipped"][0]["path"], "avatar/contacts-ui-2026-03-01-10-00-00.log");
  EXPECT_EQ(manifest["skipped"][0]["reason"], "candidate_limit");
}

TEST_F(BundleTest, ADirectoryIsListedToItsFirst4096Entries) {
  fs::create_directories(home());
  for (int i = 0; i < 5000; ++i) testlib::write_file(home() / ("n" + std::to_string(i)), "");
  auto bundle = collect();
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  EXPECT_EQ(manifest_of(*bundle)["directoryScanLimited"], true);
}

TEST_F(BundleTest, BudgetsTurnIntoSkips) {
  std::mt19937 random(7);
  std::string noisy;
  while (noisy.size() < 20000) {
    std::string text;
    for (int i = 0; i < 64; ++i) text += "0123456789abcdef"[random() % 16];
    noisy += record("2026-03-01T11:00:00Z", text.c_str());
  }
  put(home() / "20260301-error.log", noisy, kNow - hours(1));
  // A quarter of a 64 KiB limit is too little for 20 KB of random text compressed.
  auto bundle = collect({}, 4096 * 4);
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  auto manifest = manifest_of(*bundle);
  ASSERT_EQ(manifest["skipped"].size(), 1u);
  EXPECT_EQ(manifest["skipped"][0]["reason"], "compression_budget_or_read_failure");

  // Eight candidates of about 10 KB compressed each pass their 16 KiB budget
  // but not all fit a 64 KiB bundle.
  for (int i = 0; i < 8; ++i)
    put(home() / "avatar" / ("contacts-ui-2026-03-01-10-00-0" + std::to_string(i) + ".log"),
        noisy.substr(0, 18000 - 18000 % 100), kNow - minutes(10 + i));
  bundle = collect({}, 65536);
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  manifest = manifest_of(*bundle);
  std::size_t over = 0;
  for (const auto &skip : manifest["skipped"]) over += skip["reason"] == "archive_budget";
  EXPECT_GT(over, 0u);
  EXPECT_GT(manifest["selected"].size(), 0u);
  EXPECT_LE(bundle->bytes.size(), 65536u);
  for (int i = 0; i < 8; ++i)
    fs::remove(home() / "avatar" / ("contacts-ui-2026-03-01-10-00-0" + std::to_string(i) + ".log"));

  bundle = collect({}, kArchiveLimit, 1000);
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  manifest = manifest_of(*bundle);
  ASSERT_EQ(manifest["skipped"].size(), 1u);
  EXPECT_EQ(manifest["skipped"][0]["reason"], "input_budget");
}

TEST_F(BundleTest, ArchiveSizeLimitAndManifestBudget) {
  auto full = collect();
  ASSERT_TRUE(full.ok()) << full.error();
  const std::uint64_t size = full->bytes.size();
  const std::uint64_t manifest_bytes = read_zip(full->bytes)["manifest.json"].content.size();
  // The manifest fits the room left, but with its headers the archive does not.
  EXPECT_EQ(collect({}, size - 1).error(), "Diagnostic archive exceeds size limit");
  EXPECT_EQ(collect({}, manifest_bytes + 21).error(), "Diagnostic manifest exceeds budget");
  EXPECT_TRUE(collect({}, size).ok());
}

TEST_F(BundleTest, CancelledOrTimedOutJobsStop) {
  JobContext cancelled;
  cancelled.cancel->store(true);
  EXPECT_EQ(collect(cancelled).error(), "Diagnostic collection cancelled");
  JobContext late;
  late.deadline = steady_clock::now() - milliseconds(1);
  EXPECT_EQ(collect(late).error(), "Diagnostic collection timed out");
}

TEST_F(BundleTest, CancellationMidCollection) {
  std::string big;
  const std::string line = record("2026-03-01T11:00:00Z", "a fairly ordinary log message");
  while (big.size() < 40'000'000) big += line;
  put(home() / "20260301-error.log", big, kNow - hours(1));
  JobContext job;
  std::thread canceller([flag = job.cancel] {
    std::this_thread::sleep_for(milliseconds(100));
    flag->store(true);
  });
  auto result = collect(job);
  canceller.join();
  EXPECT_EQ(result.error(), "Diagnostic collection cancelled");
}

TEST_F(BundleTest, HomeMustExist) {
  CollectOptions options;
  options.now = kNow;
  EXPECT_EQ(collect_bundle(dir_ / "missing", kAccount, {}, options).error(),
            "Diagnostic home unavailable");
  EXPECT_EQ(collect_worker(fail("Cannot locate the user directory"), kAccount, {}).error(),
            "Diagnostic home unavailable");
}

TEST(BundleScratch, AScratchDeeperThanTheDescriptorLimitIsRemoved) {
  testlib::TempDir parent;
  auto scratch = Scratch::create(parent.path());
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  testlib::DeepChain chain(scratch->path(), 200);
  testlib::write_file(chain.at(200) / "f", "f");
  Status removed = fail("not run");
  {
    testlib::DescriptorLimit limit(64);
    removed = scratch->remove();
  }
  EXPECT_TRUE(removed.ok()) << removed.error();
  EXPECT_TRUE(fs::is_empty(parent.path()));
}

TEST(BundleNames, AcceptedNamesPerSource) {
  const std::tuple<const char *, const char *, bool> cases[] = {
      {"desktop", "20260301-error.log", true},
      {"desktop", "2026030-error.log", false},
      {"desktop", "2026030a-error.log", false},
      {"desktop", "startup-error.json", false},
      {"server", "startup-error.json", true},
      {"server", "20260301-error.log", false},
      {"opencode", "anything.log", true},
      {"opencode", "anything.txt", false},
      {"avatar", "veltan-avatar-2026-03-01-08-15-30.log", true},
      {"avatar", "connector-operations-2026-03-01-08-15-30-01.log", true},
      {"avatar", "contacts-ui-2026-03-01-08-15-30.log", true},
      {"avatar", "contacts-ui-2026-03-01-08-15.log", false},
      {"avatar", "contacts-ui-2026-03-01-08-15-30-1.log", false},
      {"avatar", "contacts-ui-2026-03-01-08-15-30-01-02.log", false},
      {"avatar", "unknown-2026-03-01-08-15-30.log", false},
  };
  for (const auto &[source, name, accepted] : cases)
    EXPECT_EQ(accepts_name(source, name), accepted) << source << " " << name;
  EXPECT_EQ(candidate_budget(400'000), 100'000u);
  EXPECT_EQ(candidate_budget(524'288), 131'072u);
}

}  // namespace
}  // namespace ostrel::feedback_diagnostics
