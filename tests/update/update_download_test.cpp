/*
 * Tests the download half of the updater in three layers: the throttle that decides which chunks
 * are reported, the parser for a content length, and the whole download against a fake HTTPS
 * service. The whole-download tests first let the service offer a package, then run a check that
 * leaves the offer in the shared updater state, and only then download. They judge the result by
 * the returned status, the diagnostics in order, the cached file and the state left in the
 * updater.
 */
#include "update/update_download.hpp"

#include <gtest/gtest.h>

#include "update_fixture.hpp"

namespace ostrel::desktop_updater {
namespace {
using namespace std::chrono_literals;
using testing::EventLog;
using testing::UpdateService;
using testing_minisign::TestKey;

// A chunk is reported when it is the first, when at least a second has passed since the last
// report, or when it brings the sum up to the total. With a total of 30, the second chunk of 10
// makes 20 at 300ms and stays silent, while the third makes 30 at 600ms and is reported at once.
TEST(DownloadProgressThrottle, FirstAtOnceThenOncePerSecondAndTheCompletingChunk) {
  struct Step {
    std::uint64_t chunk;
    std::optional<std::uint64_t> total;
    std::chrono::milliseconds at;
    bool emits;
  };
  struct Case {
    const char *name;
    std::vector<Step> steps;
  };
  // The second is counted from the last report, not the last chunk: 2001ms is only 501ms after the
  // silent chunk at 1500ms, but 1001ms after the report at 1000ms. In the completion case the sums
  // are 5, 10 and 11, and only the step onto 10 counts as completing. A time earlier than the last
  // report must not pass for a long wait.
  const Case cases[] = {
      {"known total", {{10, 30, 0ms, true}, {10, 30, 300ms, false}, {10, 30, 600ms, true}}},
      {"one per second",
       {{1, 100, 0ms, true},
        {1, 100, 999ms, false},
        {1, 100, 1000ms, true},
        {1, 100, 1500ms, false},
        {1, 100, 2001ms, true}}},
      {"unknown total trails", {{10, std::nullopt, 0ms, true}, {10, std::nullopt, 500ms, false}}},
      {"zero total forces nothing", {{10, 0, 0ms, true}, {10, 0, 200ms, false}}},
      {"completion only once", {{5, 10, 0ms, true}, {5, 10, 100ms, true}, {1, 10, 200ms, false}}},
      {"clock backwards", {{1, 100, 5000ms, true}, {1, 100, 1000ms, false}}},
  };
  for (const auto &c : cases) {
    DownloadProgressThrottle throttle;
    std::uint64_t sum = 0;
    for (const auto &s : c.steps) {
      // Silent chunks are added too, since the next report has to carry the full count and not
      // just the bytes of its own chunk.
      sum += s.chunk;
      auto got = throttle.record(s.chunk, s.total, s.at);
      EXPECT_EQ(got.has_value(), s.emits) << c.name << " at " << s.at.count();
      if (got) {
        EXPECT_EQ(got->second, sum) << c.name;
        EXPECT_EQ(got->first, s.total) << c.name;
      }
    }
  }
}

TEST(DownloadProgressThrottle, CountSaturates) {
  DownloadProgressThrottle throttle;
  const auto max = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(throttle.record(max - 1, std::nullopt, 0s));
  // Plain unsigned addition would wrap here and report 8. The two seconds between the calls make
  // sure that the throttle lets this report through.
  auto got = throttle.record(10, std::nullopt, 2s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->second, max);
}

TEST(ContentLength, UnsignedDecimalWithOptionalPlus) {
  EXPECT_EQ(parse_content_length("10"), 10u);
  EXPECT_EQ(parse_content_length("+10"), 10u);
  // The long row of nines does not fit in 64 bits and is refused rather than cut down to a wrong
  // length.
  for (const char *bad : {"", "+", "-1", "1x", "ten", "++1", "99999999999999999999999"})
    EXPECT_FALSE(parse_content_length(bad)) << bad;
}

// Holds the state that a check and a download share. A test calls check() after service_.offer(),
// because the check is what fills updater_.pending; without it a download ends in update_missing.
class DownloadTest : public ::testing::Test {
 protected:
  // A failed ASSERT here returns from this helper only, so the calling test would carry on without
  // an offer.
  void check() {
    auto r = testing::check_request(service_, cache_dir(), key_, log_);
    auto answer = check_desktop_update(updater_, r);
    ASSERT_TRUE(answer.ok()) << answer.error();
    ASSERT_FALSE(answer->is_null());
  }
  std::filesystem::path cache_dir() const { return tmp_.path() / "cache"; }
  DownloadRequest request() {
    DownloadRequest r;
    r.updater_enabled = true;
    r.cache_dir = cache_dir();
    r.progress = [this](const Json &p) { progress_.push_back(p); };
    r.diagnostics = log_.sink();
    return r;
  }
  // Returns the names logged after the check's "response" event, which is itself left out. The
  // collecting line comes before the line that sets the flag, and swapping them would add
  // "response" to the result.
  std::vector<std::string> download_events() {
    std::vector<std::string> names;
    bool after_check = false;
    for (const auto &n : log_.names()) {
      if (after_check) names.push_back(n);
      if (n == "response") after_check = true;
    }
    return names;
  }
  TestKey key_;
  UpdateService service_;
  testlib::TempDir tmp_;
  EventLog log_;
  DesktopUpdater updater_;
  std::vector<Json> progress_;
  const std::string package_ = std::string(300000, 'p');
};

// No offer exists in this test, so each of the other errors also shows that its test comes before
// the one for a missing offer.
TEST_F(DownloadTest, RefusalsBeforeTheBody) {
  auto disabled = request();
  disabled.updater_enabled = false;
  EXPECT_EQ(download_desktop_update(updater_, disabled).error(), "update_disabled_for_brand");
  EXPECT_EQ(download_desktop_update(updater_, request()).error(), "update_missing");
  updater_.busy = true;
  EXPECT_EQ(download_desktop_update(updater_, request()).error(), "update_busy");
  // The refused call must leave the flag alone, since it belongs to the operation that set it.
  EXPECT_TRUE(updater_.busy.load());
  updater_.busy = false;
  auto no_cache = request();
  no_cache.cache_dir = fail("update_cache_path_unavailable");
  EXPECT_EQ(download_desktop_update(updater_, no_cache).error(), "update_cache_path_unavailable");
  EXPECT_TRUE(log_.names().empty());
}

TEST_F(DownloadTest, DownloadsVerifiesAndCachesThenAnswersFromTheCache) {
  service_.offer("2.0.0", key_, package_);
  check();
  auto status = download_desktop_update(updater_, request());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(download_events(), (std::vector<std::string>{"download_started", "verification_started",
                                                         "download_verified", "cache_ready"}));
  // The check logs a request and a response first, so index 2 is the first event of the download.
  auto started = log_.events()[2].details;
  EXPECT_EQ(started["url"], service_.package_url());  // the query with its token is left out
  EXPECT_EQ(service_.package_authorization(), "");    // no bearer token to the package host
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back().dump(),
            Json({{"downloaded", package_.size()}, {"total", package_.size()}}).dump());
  EXPECT_EQ(testlib::read_file(cache_dir() / "package"), package_);
  // The offer stays pending after a good download, because the install step still needs it.
  EXPECT_TRUE(*updater_.pending.lock());
  EXPECT_FALSE(updater_.busy.load());

  ASSERT_TRUE(download_desktop_update(updater_, request()).ok());
  // Still one: the second call is answered from the cached package and does not reach the server.
  EXPECT_EQ(service_.downloads(), 1);
  EXPECT_EQ(log_.events().back().name, "download_cached");
  EXPECT_EQ(log_.events().back().details["downloaded"], package_.size());
}

TEST_F(DownloadTest, HttpErrorFailsInTheDownloadStageAndKeepsTheOffer) {
  service_.offer("2.0.0", key_, package_);
  check();
  // Set after the check, and it affects only the package route, so the offer itself arrives
  // normally.
  service_.package_status(404);
  auto status = download_desktop_update(updater_, request());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(download_events(), (std::vector<std::string>{"download_started", "download_failed"}));
  auto failed = log_.events().back().details;
  EXPECT_EQ(failed["stage"], "download");
  EXPECT_EQ(failed["error"], status.error());
  EXPECT_TRUE(*updater_.pending.lock());
  EXPECT_FALSE(std::filesystem::exists(cache_dir() / "package"));
}

TEST_F(DownloadTest, BadSignatureFailsInTheVerificationStageAndStoresNothing) {
  service_.offer("2.0.0", key_, package_);
  check();
  {
    auto slot = updater_.pending.lock();
    // The bytes signed are the same package, so only the key differs. The inner scope gives the
    // lock on the offer back before the download, which needs that offer too.
    TestKey other;  // signs something else with the same key id
    (*slot)->identity.signature = other.signature_b64(package_);
  }
  auto status = download_desktop_update(updater_, request());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "update_signature_verification_failed");
  EXPECT_EQ(download_events(), (std::vector<std::string>{"download_started", "verification_started",
                                                         "download_failed"}));
  EXPECT_EQ(log_.events().back().details["stage"], "verification");
  EXPECT_FALSE(std::filesystem::exists(cache_dir() / "package"));
  EXPECT_TRUE(*updater_.pending.lock());
}

TEST_F(DownloadTest, FullDiskAfterVerificationSendsNoCacheReady) {
  service_.offer("2.0.0", key_, package_);
  check();
  auto r = request();
  // The injected answer of 1000 free bytes is below the 300000 of the package. The signature is
  // checked before the space, so download_verified is the last event and cache_ready never
  // follows.
  r.space = [](const std::filesystem::path &) -> Result<std::uint64_t> { return 1000; };
  auto status = download_desktop_update(updater_, r);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "update_cache_no_space");
  EXPECT_EQ(log_.events().back().name, "download_verified");
}

}  // namespace
}  // namespace ostrel::desktop_updater
