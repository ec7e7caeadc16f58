/*
 * Follows a request path from lookup to response: which embedded file it resolves to, what is
 * logged on the way, and which status, headers and body come back. Tests of the real web files
 * compare with dist on disk, while the fallback tests use a small table made by a fixture, so that
 * they control which names exist. A LogCapture must be in place before the call whose lines it is
 * to collect.
 */
#include "app/config/asset_protocol.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/config/content_security_policy.hpp"
#include "table_fixture.hpp"
#include "testlib/log_capture.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::embedded_assets {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testlib::LogCapture;

TEST(AssetResolution, RootAndEmptyPathGiveTheEntryPage) {
  const AssetSource assets;
  const std::string index = testlib::read_file(testlib::source_dir() / "dist" / "index.html");
  // Slashes at either end are ignored, nothing left means the entry page, and percent escapes are
  // decoded before the lookup: %69 is the letter i.
  for (std::string_view path :
       {"", "/", "//", "index.html", "/index.html", "/index.html/", "/%69ndex.html"}) {
    // Made anew for each path, so that lines from one lookup are not held against the next.
    LogCapture capture;
    auto got = resolve(assets, path);
    ASSERT_TRUE(got.has_value()) << path;
    EXPECT_EQ(got->key, "/index.html");
    EXPECT_EQ(got->bytes, index);
    EXPECT_TRUE(capture.lines().empty()) << path;  // found at once, no fallback
  }
}

TEST(AssetResolution, FallbacksAreTriedInOrderWithADebugLineEach) {
  const testing_assets::TableFixture fixture(testing_assets::Files{
      {"/index.html", "entry"},
      {"/about.html", "about"},
      {"/docs/index.html", "docs"},
  });
  const AssetSource assets(fixture.table());
  struct Case {
    std::string_view path, key;
    std::vector<std::string> debug;
  };
  // After the exact name come name.html, name/index.html and finally index.html, with one debug
  // line for each miss. So /about needs one line, /docs/ two and /settings/profile three.
  // /ABOUT.html shows that names are case-sensitive, and %6F that decoding comes first. The
  // decoded newline in /x%0Ay appears as \x0a in the log, which keeps the message on one line.
  const Case cases[] = {
      {"/about", "/about.html", {"asset `about` not found; falling back to `about.html`"}},
      {"/docs/",
       "/docs/index.html",
       {"asset `docs` not found; falling back to `docs.html`",
        "asset `docs.html` not found; falling back to `docs/index.html`"}},
      {"/settings/profile",
       "/index.html",
       {"asset `settings/profile` not found; falling back to `settings/profile.html`",
        "asset `settings/profile.html` not found; falling back to `settings/profile/index.html`",
        "asset `settings/profile/index.html` not found; falling back to `index.html`"}},
      {"/ABOUT.html",
       "/index.html",
       {"asset `ABOUT.html` not found; falling back to `ABOUT.html.html`",
        "asset `ABOUT.html.html` not found; falling back to `ABOUT.html/index.html`",
        "asset `ABOUT.html/index.html` not found; falling back to `index.html`"}},
      {"/x%0Ay",
       "/index.html",
       {"asset `x\\x0ay` not found; falling back to `x\\x0ay.html`",
        "asset `x\\x0ay.html` not found; falling back to `x\\x0ay/index.html`",
        "asset `x\\x0ay/index.html` not found; falling back to `index.html`"}},
      {"/d%6Fcs",
       "/docs/index.html",
       {"asset `docs` not found; falling back to `docs.html`",
        "asset `docs.html` not found; falling back to `docs/index.html`"}},
  };
  for (const auto &c : cases) {
    LogCapture capture;
    auto got = resolve(assets, c.path);
    ASSERT_TRUE(got.has_value()) << c.path;
    EXPECT_EQ(got->key, c.key) << c.path;
    // Compares the whole list, so a missing, extra or reordered attempt fails.
    EXPECT_EQ(capture.messages(log::Level::Debug), c.debug) << c.path;
    // Ending at the entry page still counts as found, so even the longest fallback must log no
    // error.
    EXPECT_TRUE(capture.messages(log::Level::Error).empty());
    for (const auto &line : capture.lines()) EXPECT_EQ(line.target, "app_lib::embedded_assets");
  }
}

// With no index.html in the table the last fallback misses too. The three debug lines are the
// three moves to a next name; the fourth miss gives the error line, which names the path first
// asked for and not the last name tried.
TEST(AssetResolution, NoEntryPageMeansNotFoundWithAnErrorLine) {
  const testing_assets::TableFixture fixture(testing_assets::Files{{"/app.js", "1"}});
  const AssetSource assets(fixture.table());
  LogCapture capture;
  EXPECT_FALSE(resolve(assets, "/missing").has_value());
  EXPECT_EQ(capture.messages(log::Level::Debug).size(), 3u);
  EXPECT_THAT(capture.messages(log::Level::Error), ElementsAre("asset `missing` not found"));

  LogCapture again;
  const auto response = serve_asset(assets, "/missing", app_config::content_security_policy());
  EXPECT_EQ(response.status, 404);
  // A 404 has no headers at all, so neither a content type nor the policy passed in appears on it.
  EXPECT_TRUE(response.headers.empty());
  EXPECT_TRUE(response.body.empty());
}

TEST(AssetResponse, HtmlCarriesThePolicyWithHashesAndAFreshNonce) {
  const AssetSource assets;
  const std::string policy = app_config::content_security_policy();
  // Two spellings of the same page, served separately so that their nonces can be compared below.
  const auto first = serve_asset(assets, "/", policy);
  const auto second = serve_asset(assets, "/index.html", policy);
  for (const auto *r : {&first, &second}) {
    EXPECT_EQ(r->status, 200);
    // Stops the test before the indexed accesses below; the type has to come first and the policy
    // second.
    ASSERT_EQ(r->headers.size(), 2u);
    EXPECT_EQ(r->headers[0], (std::pair<std::string, std::string>{"Content-Type", "text/html"}));
    EXPECT_EQ(r->headers[1].first, "Content-Security-Policy");
    const std::string &csp = r->headers[1].second;
    // The page's policy lists the hashes of all script files in the source as well as that of its
    // own inline script.
    for (auto h : assets.script_hashes()) EXPECT_THAT(csp, HasSubstr(std::string(h)));
    ASSERT_EQ(assets.page_hashes("/index.html").size(), 1u);
    EXPECT_THAT(csp, HasSubstr(std::string(assets.page_hashes("/index.html")[0])));
    EXPECT_THAT(csp, HasSubstr("script-src 'self' 'sha256-"));
    EXPECT_EQ(r->body, *assets.get("/index.html"));
  }
  // Finds the directive, then the first nonce after it. The 7 is the length of 'nonce- with its
  // opening quote, so script-src 'self' 'nonce-SN' yields SN. The directive asked for must have a
  // nonce, or the search runs on into a later one.
  const auto nonce_of = [](const std::string &csp, std::string_view directive) {
    const auto at = csp.find(directive);
    const auto start = csp.find("'nonce-", at) + 7;
    return csp.substr(start, csp.find('\'', start) - start);
  };
  const std::string &a = first.headers[1].second, &b = second.headers[1].second;
  // 24 characters is the base64 length of 16 bytes: six groups of four, the last one padded.
  EXPECT_EQ(nonce_of(a, "script-src").size(), 24u);
  EXPECT_NE(nonce_of(a, "script-src"), nonce_of(b, "script-src"));
  EXPECT_NE(nonce_of(a, "style-src"), nonce_of(b, "style-src"));
  // Script and style nonces must differ within one response too, not just between responses.
  EXPECT_NE(nonce_of(a, "script-src"), nonce_of(a, "style-src"));
}

TEST(AssetResponse, OtherFilesCarryOnlyTheirType) {
  const AssetSource assets;
  const auto js = serve_asset(assets, "/console.js", app_config::content_security_policy());
  EXPECT_EQ(js.status, 200);
  // Comparing the whole header list also proves that no policy is attached to a script.
  EXPECT_EQ(
      js.headers,
      (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/javascript"}}));
  EXPECT_EQ(js.body, testlib::read_file(testlib::source_dir() / "dist" / "console.js"));
  const auto css = serve_asset(assets, "/console.css", app_config::content_security_policy());
  EXPECT_EQ(css.headers[0].second, "text/css");
}

TEST(MimeType, ByExtension) {
  // The extension is matched without regard to case, as /x.CSS shows. Only a dot in the last path
  // segment counts, so /dir.v2/file has no extension and, like an unknown one, falls back to
  // application/octet-stream.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/a/b.js", "text/javascript"},
      {"/x.CSS", "text/css"},
      {"/i.svg", "image/svg+xml"},
      {"/i.png", "image/png"},
      {"/i.webp", "image/webp"},
      {"/f.woff2", "font/woff2"},
      {"/f.woff", "font/woff"},
      {"/f.ttf", "font/ttf"},
      {"/m.webmanifest", "application/manifest+json"},
      {"/n.md", "text/markdown"},
      {"/noext", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto &[path, type] : cases) EXPECT_EQ(mime_type(path), type) << path;
}

}  // namespace
}  // namespace ostrel::embedded_assets
