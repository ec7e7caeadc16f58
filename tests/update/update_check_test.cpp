/*
 * Tests the update check from its pure helpers up to the whole call: the endpoint table, version
 * order, the redacted release summary, and then check_desktop_update against a local test service.
 * The fixture shares one updater, service, log and cache directory among the calls of a test, so a
 * later check sees the offer and files an earlier one left. Tests then read the answer, the
 * pending offer, the cache and the logged events to pin what each outcome keeps or clears. The
 * busy flag must be down again after a check ends.
 */
#include <gtest/gtest.h>

#include <future>

#include "update_fixture.hpp"

namespace ostrel::desktop_updater {
namespace {
using testing::EventLog;
using testing::UpdateService;
using testing_minisign::TestKey;

TEST(UpdateEndpoint, TableAndBaseUrlRules) {
  struct Case {
    const char *base, *os, *arch, *want;  // want: path, "" = no endpoint, null = invalid
  };
  // The rows show that trailing slashes of the base are dropped, so /a// gives /a, and that macos
  // becomes darwin in the path. Plain http, a query, a fragment and user info are each refused.
  const Case cases[] = {
      {"https://u.test/base/", "macos", "aarch64", "/base/api/v2/desktop/updates/darwin/aarch64"},
      {"https://u.test/a//", "macos", "aarch64", "/a/api/v2/desktop/updates/darwin/aarch64"},
      {"https://u.test", "macos", "aarch64", "/api/v2/desktop/updates/darwin/aarch64"},
      {"https://u.test/", "windows", "x86_64", "/api/v2/desktop/updates/windows/x86_64"},
      {"https://u.test/", "linux", "x86_64", ""},
      {"https://u.test/", "macos", "x86_64", ""},
      {"not a url", "linux", "x86_64", ""},  // the table comes first
      {"http://u.test/", "macos", "aarch64", nullptr},
      {"https://u.test/?q=1", "macos", "aarch64", nullptr},
      {"https://u.test/#f", "macos", "aarch64", nullptr},
      {"https://me@u.test/", "macos", "aarch64", nullptr},
      {"https://:pw@u.test/", "macos", "aarch64", nullptr},
      {"not a url", "macos", "aarch64", nullptr},
  };
  for (const auto &c : cases) {
    auto got = update_endpoint(c.base, c.os, c.arch);
    // Null is tested first because the next branch reads the first character of want.
    if (c.want == nullptr) {
      ASSERT_FALSE(got.ok()) << c.base;
      EXPECT_EQ(got.error(), "update_service_url_invalid");
    } else if (*c.want == '\0') {
      ASSERT_TRUE(got.ok()) << c.base;
      EXPECT_FALSE(got->has_value()) << c.base;
    } else {
      ASSERT_TRUE(got.ok() && got->has_value()) << c.base;
      EXPECT_EQ((*got)->path(), c.want);
    }
  }
}

TEST(UpdateVersions, SemverPrecedenceWithBuildTieBreak) {
  struct Case {
    const char *release, *running;
    bool newer;
  };
  // Numeric parts compare as numbers, so rc.2 is below rc.10; a word ranks above a number, and a
  // longer list above its own prefix. Build numbers, which semver ignores, break ties here:
  // 1.0.0+2 beats 1.0.0+1, and any build beats none. A version that does not parse is not newer.
  const Case cases[] = {
      {"1.0.1", "1.0.0", true},
      {"1.0.0", "1.0.0", false},
      {"1.10.0", "1.9.0", true},
      {"1.0.0", "1.0.0-rc.1", true},
      {"1.0.0-rc.2", "1.0.0-rc.10", false},
      {"1.0.0-rc.a", "1.0.0-rc.9", true},
      {"1.0.0-rc.1.1", "1.0.0-rc.1", true},
      {"1.0.0+2", "1.0.0+1", true},
      {"1.0.0+1", "1.0.0", true},
      {"1.0.0", "1.0.0+1", false},
      {"0.9.9", "1.0.0", false},
      {"garbage", "1.0.0", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(is_newer(c.release, c.running), c.newer) << c.release << " vs " << c.running;
}

TEST(UpdateSummary, RedactsSignatureAndUrlSecrets) {
  // The date does not parse and the notes are absent, so both become null. The address loses its
  // user info, query and fragment, any of which could carry a secret.
  auto summary = release_summary(Json{{"version", "2.0.0"},
                                      {"pub_date", "yesterday"},
                                      {"url", "https://user:pw@pkg.test/a.zip?token=s#f"},
                                      {"signature", "c2ln"}});
  EXPECT_EQ(
      summary.dump(),
      R"({"version":"2.0.0","notes":null,"pub_date":null,"url":"https://pkg.test/a.zip","signature":"[redacted]"})");
  // With the address and signature nested per platform, the top-level fields are missing. The
  // summary says so instead of reporting a redacted signature.
  auto per_platform =
      release_summary(Json{{"version", "2.0.0"},
                           {"platforms", {{"macos-aarch64", {{"url", "u"}, {"signature", "s"}}}}}});
  EXPECT_TRUE(per_platform["url"].is_null());
  EXPECT_EQ(per_platform["signature"], "[missing or non-dynamic response]");
}

class CheckTest : public ::testing::Test {
 protected:
  // Builds a new request each time, so a test can change one field without affecting its next
  // check.
  CheckRequest request() {
    return testing::check_request(service_, tmp_.path() / "cache", key_, log_);
  }
  // Returns the details of the last response event, since the log grows over the whole test; null
  // JSON if there was none.
  Json response_event() {
    Json last;
    for (const auto &e : log_.events())
      if (e.name == "response") last = e.details;
    return last;
  }
  TestKey key_;
  UpdateService service_;
  testlib::TempDir tmp_;
  EventLog log_;
  DesktopUpdater updater_;
};

TEST_F(CheckTest, RefusalsBeforeAnyRequest) {
  // The empty token would be an error by itself, so the null answer shows that the enabled switch
  // is tested first.
  auto disabled = request();
  disabled.updater_enabled = false;
  disabled.access_token = "";
  EXPECT_TRUE(check_desktop_update(updater_, disabled)->is_null());

  auto blank = request();
  // A token of only spaces and tabs counts as not logged in.
  blank.access_token = " \t ";
  EXPECT_EQ(check_desktop_update(updater_, blank).error(), "update_login_required");

  auto bad_url = request();
  bad_url.service_url = "http://updates.test/";
  EXPECT_EQ(check_desktop_update(updater_, bad_url).error(), "update_service_url_invalid");

  auto linefeed = request();
  // A line feed would end the authorization header early, so the token is refused before anything
  // is sent.
  linefeed.access_token = "a\nb";
  EXPECT_EQ(check_desktop_update(updater_, linefeed).error(), "update_token_invalid");

  auto no_key = request();
  // The request carries the key as a result, and its error comes back unchanged.
  no_key.public_key = fail("update_signature_invalid_key");
  EXPECT_EQ(check_desktop_update(updater_, no_key).error(), "update_signature_invalid_key");

  auto linux_row = request();
  linux_row.platform = {"linux", "x86_64"};
  EXPECT_TRUE(check_desktop_update(updater_, linux_row)->is_null());

  // None of the six calls reached the service, and only the unsupported platform left a log entry.
  EXPECT_EQ(service_.checks(), 0);
  ASSERT_EQ(log_.names(), std::vector<std::string>{"skipped"});
  EXPECT_EQ(log_.events()[0].details.dump(),
            R"({"reason":"unsupported_platform","os":"linux","arch":"x86_64"})");
  EXPECT_FALSE(updater_.busy.load());
}

TEST_F(CheckTest, NoReleaseEmptiesTheOfferAndTheCache) {
  service_.offer("2.0.0", key_, "pkg");
  ASSERT_TRUE(check_desktop_update(updater_, request()).ok());
  ASSERT_TRUE(*updater_.pending.lock());
  // The check with an offer does not have to create the cache directory, so the test makes it
  // before planting a stale package.
  std::filesystem::create_directories(tmp_.path() / "cache");
  testlib::write_file(tmp_.path() / "cache" / "package", "old");

  // Status 204 means no release: the earlier offer and the stale package must both go.
  service_.answer(204, "");
  auto answer = check_desktop_update(updater_, request());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_FALSE(*updater_.pending.lock());
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "cache" / "package"));
  auto response = response_event();
  EXPECT_EQ(response["status"], 204);
  EXPECT_EQ(response["outcome"], "no_release");
  EXPECT_EQ(response["bodyKind"], "empty");
}

TEST_F(CheckTest, NotNewerIsUpToDateWithSummary) {
  // The offered version equals the running one, 1.0.0, which is not newer. The service did answer
  // with a release, so the event carries a summary instead of an empty body.
  service_.offer("1.0.0", key_, "pkg");
  auto answer = check_desktop_update(updater_, request());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  auto response = response_event();
  EXPECT_EQ(response["outcome"], "up_to_date");
  EXPECT_EQ(response["bodyKind"], "parsed_release_summary");
  EXPECT_EQ(response["body"]["signature"], "[redacted]");
  EXPECT_EQ(response["body"]["url"], service_.package_url());
  EXPECT_TRUE(response["elapsedMs"].is_number_integer());
}

TEST_F(CheckTest, OfferIsAnsweredAndKeptWithoutTheToken) {
  service_.offer("2.0.0", key_, "pkg");
  auto r = request();
  r.access_token = "to\tken";  // a tab is allowed and sent unchanged
  auto answer = check_desktop_update(updater_, r);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(service_.authorization(), "Bearer to\tken");
  // Copies the offer out; the lock is released at the end of the statement, so the checks below do
  // not hold it.
  auto pending = *updater_.pending.lock();
  ASSERT_TRUE(pending);
  // The bearer token was sent with the check but must not stay in the stored offer.
  EXPECT_TRUE(pending->headers.empty());
  EXPECT_EQ(pending->download_timeout, std::chrono::seconds(1800));
  EXPECT_EQ(pending->identity.os, "macos");
  EXPECT_EQ(pending->identity.public_key, key_.public_key_b64());
  // Comparing the dumped text also pins the order of the keys. Nothing is cached yet, so ready is
  // false.
  EXPECT_EQ(answer->dump(), Json({{"version", "2.0.0"},
                                  {"currentVersion", "1.0.0"},
                                  {"artifactId", pending->identity.id()},
                                  {"ready", false}})
                                .dump());
  EXPECT_EQ(log_.names(), (std::vector<std::string>{"request", "response"}));
  EXPECT_EQ(log_.events()[0].details["method"], "GET");
  EXPECT_EQ(response_event()["outcome"], "update_available");
}

TEST_F(CheckTest, CachedPackageMakesItReadyAndABadOneIsRejected) {
  const std::string package = "the package";
  service_.offer("2.0.0", key_, package);
  // The first check is needed for its identity: store must use the same signature and key that the
  // next check will look up.
  ASSERT_TRUE(check_desktop_update(updater_, request()).ok());
  auto identity = (*updater_.pending.lock())->identity;
  desktop_update_cache::UpdateCache cache(tmp_.path() / "cache");
  ASSERT_TRUE(cache.store(identity, package).ok());
  EXPECT_EQ((*check_desktop_update(updater_, request()))["ready"], true);

  // The added byte breaks the signature. The check still succeeds with the offer, but ready turns
  // false and the cache error goes to the log instead of the caller.
  testlib::write_file(tmp_.path() / "cache" / "package", package + "!");
  auto answer = check_desktop_update(updater_, request());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["ready"], false);
  auto events = log_.events();
  ASSERT_EQ(events.back().name, "cache_rejected");
  EXPECT_EQ(events.back().details.dump(),
            R"({"version":"2.0.0","error":"update_signature_verification_failed"})");
}

TEST_F(CheckTest, HttpErrorAndTransportFailureLeaveTheOffer) {
  service_.offer("2.0.0", key_, "pkg");
  ASSERT_TRUE(check_desktop_update(updater_, request()).ok());
  // A server error says nothing about releases, so unlike a 204 it leaves the earlier offer in
  // place.
  service_.answer(503, "busy");
  auto answer = check_desktop_update(updater_, request());
  EXPECT_EQ(answer.error(), "update_check_http_503");
  EXPECT_EQ(response_event()["status"], 503);
  EXPECT_EQ(response_event()["outcome"], "failed");
  EXPECT_TRUE(*updater_.pending.lock());

  auto unreachable = request();
  // Pins the host name to the loopback address on port 1, so the failure comes from the connection
  // and needs no name lookup.
  unreachable.client.resolve = {"updates.test:1:127.0.0.1"};
  unreachable.service_url = "https://updates.test:1/base/?";
  unreachable.service_url.pop_back();
  unreachable.service_url.pop_back();
  unreachable.service_url += "/";
  answer = check_desktop_update(updater_, unreachable);
  ASSERT_FALSE(answer.ok());
  // Transport errors often quote the address, so the text is searched for both the scheme and the
  // base path.
  EXPECT_EQ(answer.error().find("https://"), std::string::npos) << answer.error();
  EXPECT_EQ(answer.error().find("/base"), std::string::npos) << answer.error();
  EXPECT_TRUE(log_.events().back().details["status"].is_null());
  EXPECT_TRUE(*updater_.pending.lock());
  EXPECT_FALSE(updater_.busy.load());
}

TEST_F(CheckTest, BusyRefusesAndClearsAfterwards) {
  // Raises the flag by hand to stand in for a check under way. The refused call must not reach the
  // service.
  updater_.busy = true;
  EXPECT_EQ(check_desktop_update(updater_, request()).error(), "update_busy");
  EXPECT_EQ(service_.checks(), 0);
  updater_.busy = false;
  service_.answer(204, "");
  EXPECT_TRUE(check_desktop_update(updater_, request()).ok());
  EXPECT_FALSE(updater_.busy.load());
}

TEST_F(CheckTest, PoisonedOfferLockIsReported) {
  // The exception unwinds while the guard is held, which marks the lock as poisoned for later
  // callers.
  try {
    auto slot = updater_.pending.lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error &) {
  }
  // A 204 has to empty the offer, so this check must take the poisoned lock and report it.
  service_.answer(204, "");
  EXPECT_EQ(check_desktop_update(updater_, request()).error(), std::string(kPoisoned));
}

}  // namespace
}  // namespace ostrel::desktop_updater
