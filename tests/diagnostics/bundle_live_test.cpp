// Logs that change while the bundle is made: a log that only grew is read up
// to its listed size; one that shrank or was replaced is skipped.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "diagnostics/bundle_fixture.hpp"
#include "diagnostics/error_log.hpp"

namespace ostrel::feedback_diagnostics {
namespace {

using namespace bundle_testing;

TEST_F(BundleTest, LogsChangedAfterListing) {
  const std::string log = "20260301-error.log";
  const std::string listed = record("2026-03-01T11:00:00Z", "listed");
  struct Case {
    const char *change;
    std::function<void(const fs::path &)> apply;
    bool selected;
  };
  const Case cases[] = {
      {"grew", [](const fs::path &p) {
         testlib::write_file(p, testlib::read_file(p) + record("2026-03-01T11:30:00Z", "later"));
       }, true},
      {"touched", [](const fs::path &p) { set_mtime(p, kNow - minutes(1)); }, true},
      {"shrank", [](const fs::path &p) { fs::resize_file(p, 3); }, false},
      {"replaced", [&](const fs::path &p) {
         put(p.string() + ".new", listed, kNow - hours(1));
         fs::rename(p.string() + ".new", p);
       }, false},
  };
  for (const auto &c : cases) {
    put(home() / log, listed, kNow - hours(1));
    CollectOptions options;
    options.now = kNow;
    options.listed = [&] { c.apply(home() / log); };
    auto bundle = collect_with(options);
    ASSERT_TRUE(bundle.ok()) << c.change << ": " << bundle.error();
    const auto manifest = manifest_of(*bundle);
    auto entries = read_zip(bundle->bytes);
    if (c.selected) {
      ASSERT_EQ(manifest["selected"].size(), 1u) << c.change;
      EXPECT_EQ(manifest["selected"][0]["snapshotBytes"], listed.size()) << c.change;
      EXPECT_EQ(entries["desktop/" + log].content, listed) << c.change;
      EXPECT_TRUE(manifest["skipped"].empty()) << c.change;
    } else {
      EXPECT_TRUE(manifest["selected"].empty()) << c.change;
      ASSERT_EQ(manifest["skipped"].size(), 1u) << c.change;
      EXPECT_EQ(manifest["skipped"][0]["path"], "desktop/" + log) << c.change;
      EXPECT_EQ(manifest["skipped"][0]["reason"], "unreadable_or_changed") << c.change;
    }
  }
}

TEST_F(BundleTest, ALiveErrorLogIsInEveryBundle) {
  fs::create_directories(home());
  const error_log::ErrorLogPayload payload{"web", {}, {}, "appended while collecting",
                                           {},    {}, {}, {}};
  ASSERT_TRUE(error_log::append_error_log_to_home(home(), payload).ok());

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> appended{0};
  std::vector<std::thread> writers;
  // Capped, so that on a slow machine the log cannot outgrow its compressed
  // budget (some 5 bytes a line) before the bundles are done.
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int n = 0; n < 2000 && !stop.load(); ++n) {
        if (error_log::append_error_log_to_home(home(), payload).ok()) ++appended;
        std::this_thread::sleep_for(milliseconds(2));
      }
    });
  }
  constexpr int kBundles = 25;
  int holding = 0;
  for (int i = 0; i < kBundles; ++i) {
    CollectOptions options;
    options.now = system_clock::now();
    auto bundle = collect_with(options);
    ASSERT_TRUE(bundle.ok()) << bundle.error();
    const auto manifest = manifest_of(*bundle);
    bool held = false;
    for (const auto &file : manifest["selected"])
      held = held || file["path"].get<std::string>().ends_with("-error.log");
    holding += held;
    EXPECT_TRUE(held) << "bundle " << i << ": " << json::write_compact(manifest["skipped"]);
  }
  stop = true;
  for (auto &writer : writers) writer.join();
  EXPECT_EQ(holding, kBundles);
  EXPECT_GT(appended.load(), 0u);
}

}  // namespace
}  // namespace ostrel::feedback_diagnostics
