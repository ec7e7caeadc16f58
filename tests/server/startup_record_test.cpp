// The start-up record: file, line form, rotation, retention and the two commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "diagnostics/startup_diagnostics.hpp"
#include "platform/host_target.hpp"
#include "shell/dialogs.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::startup_diagnostics {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Gives each test its own temporary directory, since gtest builds a new fixture object per test.
// Neither home nor logs is created here, so a test that doesn't make them itself checks that the
// code under test does.
class StartupRecordTest : public ::testing::Test {
 protected:
  fs::path home() const { return tmp_.path() / "home"; }
  fs::path logs() const { return home() / "logs"; }
  fs::path file() const { return logs() / record_file_name(); }
  // A missing file gives an empty list rather than an error, and the newline that ends the last
  // record adds no extra entry.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(file());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void touch(const fs::path &path, std::chrono::seconds age) {
    testlib::write_file(path, "{}\n");
    // Set after the write, because writing the file would move its time stamp back to now.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  }
  testlib::TempDir tmp_;
};

TEST_F(StartupRecordTest, FirstRecordCreatesTheFileWithKeysInOrder) {
  record(home(), "bootstrap", "PROFILE_BUSY", 1234);
  auto all = lines();
  ASSERT_EQ(all.size(), 1u);
  // The ordered JSON type matters: the expected keys are alphabetical, and plain nlohmann::json
  // sorts its keys, which would hide a wrong order in the file.
  Json line = Json::parse(all[0]);
  std::vector<std::string> keys;
  for (auto it = line.begin(); it != line.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "component", "elapsedMs", "pid", "platform",
                                            "stage", "timestamp", "version"}));
  EXPECT_EQ(line["code"], "PROFILE_BUSY");
  EXPECT_EQ(line["component"], "desktop-host");
  EXPECT_EQ(line["elapsedMs"], 1234);
  EXPECT_EQ(line["pid"], ::getpid());
  EXPECT_EQ(line["platform"], std::string(platform::host_target().startup_platform));
  EXPECT_EQ(line["stage"], "bootstrap");
  EXPECT_EQ(line["version"], "2.1.4");
  std::string ts = line["timestamp"];
  EXPECT_EQ(ts.back(), 'Z');
  // 20 characters is a UTC time to the second, as in YYYY-MM-DDTHH:MM:SSZ; fractions of a second
  // make it longer.
  EXPECT_EQ(ts.size() >= 20u, true) << ts;
  // Compact: no spaces outside strings.
  EXPECT_EQ(all[0].find(": "), std::string::npos);

  record(home(), "engine-retry", "KERNEL_START_FAILED", 0);
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(StartupRecordTest, RotatesAtOneMebibyte) {
  fs::create_directories(logs());
  fs::path rotated = logs() / (record_file_name() + ".1");
  // The two sizes sit on either side of the limit. One byte below it the record is still appended,
  // even though the file then grows past the limit; exactly at it the file is rotated first.
  for (std::uint64_t size : {kRotateBytes - 1, kRotateBytes}) {
    SCOPED_TRACE(size);
    // Restored on each pass, so the checks can tell whether the earlier rotated file was left
    // alone or replaced.
    testlib::write_file(rotated, "old generation\n");
    // size - 1 letters and a newline make exactly size bytes and a single line.
    testlib::write_file(file(), std::string(size - 1, 'x') + "\n");
    record(home(), "bootstrap", "SERVER_START_FAILED", 1);
    if (size < kRotateBytes) {
      ASSERT_EQ(lines().size(), 2u);
      // The extra 1 is the newline that getline removed from the new record.
      EXPECT_EQ(fs::file_size(file()), size + lines().back().size() + 1);
      EXPECT_EQ(testlib::read_file(rotated), "old generation\n");
    } else {
      ASSERT_EQ(lines().size(), 1u);
      // The rotated file now has the full size of the former current file, so the old generation
      // was replaced, not appended to.
      EXPECT_EQ(fs::file_size(rotated), size);
    }
  }
}

TEST_F(StartupRecordTest, KeepsTheTwentyNewestFilesAndNeverTouchesOthers) {
  fs::create_directories(logs());
  // 25 files of other processes, the oldest first; the current file oldest of all.
  for (int i = 0; i < 25; ++i) {
    std::string name =
        "startup-desktop-" + std::to_string(100000 + i) + (i % 2 ? ".jsonl" : ".jsonl.1");
    // Ages fall from 1000 s for i = 0 to 760 s for i = 24, so a lower number means an older file.
    touch(logs() / name, std::chrono::seconds(1000 - i * 10));
  }
  // Older than the other matching files, so it would be the first to go if retention ranked it by
  // its time stamp from before the write.
  touch(file(), std::chrono::seconds(5000));
  const char *foreign[] = {"startup-desktop-.jsonl", "startup-desktop-12a.jsonl",
                           "startup-desktop-12.log", "startup-desktop-12.jsonl.2", "other.jsonl"};
  // Older still than everything else, so only their names can save them.
  for (const char *name : foreign) touch(logs() / name, std::chrono::seconds(9000));

  record(home(), "bootstrap", "SERVER_START_FAILED", 1);

  std::size_t matching = 0;
  for (const auto &e : fs::directory_iterator(logs()))
    if (is_startup_log_name(e.path().filename().string())) ++matching;
  // The current file is written now, so it is the newest: 20 in all.
  EXPECT_EQ(matching, 20u);
  EXPECT_TRUE(fs::exists(file()));
  // 25 files and the current one make 26; keeping 20 removes the six oldest, i = 0 to 5. Both
  // plain and rotated names are among them.
  for (int i = 0; i < 6; ++i) {
    std::string name =
        "startup-desktop-" + std::to_string(100000 + i) + (i % 2 ? ".jsonl" : ".jsonl.1");
    EXPECT_FALSE(fs::exists(logs() / name)) << name;
  }
  for (const char *name : foreign) EXPECT_TRUE(fs::exists(logs() / name)) << name;
}

TEST_F(StartupRecordTest, CurrentFileIsKeptEvenWhenNotAmongTheNewest) {
  fs::create_directories(logs());
  // Files of other processes dated in the future outrank the one just written.
  for (int i = 0; i < 22; ++i) {
    fs::path other = logs() / ("startup-desktop-" + std::to_string(200000 + i) + ".jsonl");
    testlib::write_file(other, "{}\n");
    // Each file is a second older than the one before, yet all lie about an hour ahead, which puts
    // the current file in 23rd place.
    fs::last_write_time(
        other, fs::file_time_type::clock::now() + std::chrono::hours(1) - std::chrono::seconds(i));
  }
  record(home(), "bootstrap", "SERVER_START_FAILED", 1);
  EXPECT_EQ(lines().size(), 1u);
  // Number 200019 is the twentieth newest and stays. The current file is therefore kept on top of
  // the twenty, leaving 21, and does not push one of them out.
  EXPECT_TRUE(fs::exists(logs() / "startup-desktop-200019.jsonl"));
  EXPECT_FALSE(fs::exists(logs() / "startup-desktop-200020.jsonl"));
  EXPECT_FALSE(fs::exists(logs() / "startup-desktop-200021.jsonl"));
}

TEST_F(StartupRecordTest, NameRule) {
  struct Case {
    const char *name;
    bool matches;
  };
  // The whole name has to match: ASCII digits only, at least one, with no sign, no trailing space
  // and no rotation suffix other than ".1".
  const Case cases[] = {{"startup-desktop-1.jsonl", true},    {"startup-desktop-123.jsonl.1", true},
                        {"startup-desktop-.jsonl", false},    {"startup-desktop-12a.jsonl", false},
                        {"startup-desktop-12.log", false},    {"startup-desktop-12.jsonl.2", false},
                        {"startup-desktop-12.jsonl ", false}, {"xstartup-desktop-12.jsonl", false},
                        {"startup-desktop-+12.jsonl", false}, {"startup-desktop-١٢.jsonl", false}};
  for (const auto &c : cases) EXPECT_EQ(is_startup_log_name(c.name), c.matches) << c.name;
}

TEST_F(StartupRecordTest, LinkedLogsOrADirectoryInTheWayMakeItUnavailable) {
  fs::path elsewhere = tmp_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(home());
  fs::create_directory_symlink(elsewhere, logs());
  EXPECT_EQ(directory(home()).error(), "STARTUP_LOG_UNAVAILABLE");
  EXPECT_EQ(veltan_startup_log_location(home()).error(), "STARTUP_LOG_UNAVAILABLE");
  record(home(), "bootstrap", "SERVER_START_FAILED", 1);
  // record() hands back no error to check, so the proof is that nothing was written through the
  // link.
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // Removes the link itself and not the directory it points to; the next line then creates logs as
  // a real directory.
  fs::remove(logs());
  fs::create_directories(file());  // the record file's name is a directory
  EXPECT_EQ(directory(home()).error(), "STARTUP_LOG_UNAVAILABLE");
  record(home(), "bootstrap", "SERVER_START_FAILED", 1);
  EXPECT_TRUE(fs::is_directory(file()));

  testlib::write_file(tmp_.path() / "plain", "");
  // Here the home path itself is a regular file, so no logs directory can be made below it.
  EXPECT_EQ(directory(tmp_.path() / "plain").error(), "STARTUP_LOG_UNAVAILABLE");
}

TEST_F(StartupRecordTest, ProbeLeavesAnEmptyFile) {
  auto dir = directory(home());
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, logs());
  // Asking for the directory creates the record file as a write test, and leaves it there without
  // content.
  EXPECT_EQ(fs::file_size(file()), 0u);
}

TEST_F(StartupRecordTest, PoisonedLockSkipsTheRecord) {
  try {
    // The guard has to live inside the try block: it is destroyed while the exception unwinds, and
    // that is what poisons the lock.
    auto guard = record_lock().lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error &) {
  }
  record(home(), "bootstrap", "SERVER_START_FAILED", 1);
  // Not even the logs directory appears, so the lock is checked before any work on disk.
  EXPECT_FALSE(fs::exists(logs()));
  // The lock outlives this test, and left poisoned it would make later calls to record() in the
  // same process skip their work.
  record_lock().clear_poison();
  record(home(), "bootstrap", "SERVER_START_FAILED", 1);
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(StartupRecordTest, LocationAnswersDirectoryAndNullFallback) {
  auto answer = veltan_startup_log_location(home());
  ASSERT_TRUE(answer) << answer.error();
  // Compared as text, which pins the key order and the explicit null as well as the values.
  EXPECT_EQ(support::json::write_compact(*answer),
            Json({{"directory", logs().string()}, {"fallbackDirectory", nullptr}}).dump());
  // A home that could not be found is passed in as a failed Result, and its message comes back
  // unchanged.
  EXPECT_EQ(veltan_startup_log_location(Result<fs::path>(fail("Cannot locate the user directory")))
                .error(),
            "Cannot locate the user directory");
}

class RecordingLauncher : public shell::Launcher {
 public:
  Status launch(const shell::LaunchRequest &request) override {
    // Stored before the refusal, so a refused launch counts as a request too.
    requests.push_back(request);
    if (refuse) return fail("no handler");
    return ok();
  }
  std::vector<shell::LaunchRequest> requests;
  bool refuse = false;
};

TEST_F(StartupRecordTest, OpenLaunchesTheDirectoryByAbsolutePath) {
  RecordingLauncher launcher;
  auto answer = veltan_open_startup_logs(home(), launcher);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  ASSERT_EQ(launcher.requests.size(), 1u);
  EXPECT_EQ(launcher.requests[0].kind, shell::LaunchKind::Open);
  EXPECT_EQ(launcher.requests[0].target, logs().string());

  launcher.refuse = true;
  // The launcher's own "no handler" text is replaced by a fixed message.
  EXPECT_EQ(veltan_open_startup_logs(home(), launcher).error(), "Cannot open startup logs");

  fs::remove_all(logs());
  fs::create_directory_symlink(tmp_.path(), logs());
  EXPECT_EQ(veltan_open_startup_logs(home(), launcher).error(), "STARTUP_LOG_UNAVAILABLE");
  // Still the first launch and the refused one: with logs now a link, the command fails before it
  // reaches the launcher.
  EXPECT_EQ(launcher.requests.size(), 2u);
}

}  // namespace
}  // namespace ostrel::startup_diagnostics
