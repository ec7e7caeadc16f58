/*
 * Pins the built application configuration to exact expected values and checks how unusable input
 * is refused. Most tests call build() and compare fields, while the failure test uses build_with,
 * which takes the development URL and version as text. Two tests look beyond the configuration
 * itself: one decodes the updater key with OpenSSL, the other searches the web page in dist. The
 * tests share only the policy constant, so they can run in any order.
 */
#include "app/config/app_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/config/content_security_policy.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::app_config {
namespace {

using ::testing::HasSubstr;

// Adjacent literals join into one string, so the space ending a piece is part of the policy:
// without it "data: " and "blob:" would run together as one source. The comparison is exact, so a
// policy change has to be repeated here.
const std::string kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
    "blob: https:; "
    "media-src 'self' https:; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost "
    "http://127.0.0.1:* https: wss://api.veltan.example wss://api.dev.veltan.example; object-src 'none'; "
    "base-uri 'self'; "
    "frame-src 'self' blob: https: veltan-preview: http://veltan-preview.localhost; worker-src "
    "'self' blob:";

TEST(AppConfig, PolicyIsTheExactConfiguredText) {
  EXPECT_EQ(content_security_policy(), kPolicy);
  // The built configuration must carry the same text as the function above; checking one alone
  // would not notice the two drifting apart.
  EXPECT_EQ(build().config.app.security.csp, kPolicy);
}

TEST(AppConfig, MainWindowIsCentredAtItsSizesWithOverlayTitlebar) {
  const auto built = build();
  // An assertion that stops the test, because the next line binds a reference to element 0.
  ASSERT_EQ(built.config.app.windows.size(), 1u);
  const WindowConfig &w = built.config.app.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_TRUE(w.center);
  // No explicit coordinates may be set beside center, so the placement is stated in one way only.
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.y.has_value());
  EXPECT_EQ(w.inner_size.width, 1440.0);
  EXPECT_EQ(w.inner_size.height, 900.0);
  // Must stop the test when absent, since the next two lines dereference it.
  ASSERT_TRUE(w.min_inner_size.has_value());
  EXPECT_EQ(w.min_inner_size->width, 900.0);
  EXPECT_EQ(w.min_inner_size->height, 640.0);
  EXPECT_FALSE(w.max_inner_size.has_value());
  EXPECT_TRUE(w.prevent_overflow);
  EXPECT_FALSE(w.prevent_overflow_margin.has_value());
  // The flags are checked as one expression, so a failure says that at least one is off but not
  // which.
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_EQ(w.title, "Ostrel");
  EXPECT_TRUE(w.hidden_title);
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::Overlay);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.skip_taskbar);
  EXPECT_TRUE(w.visible && w.focus && w.focusable && w.decorations && w.shadow);
  EXPECT_FALSE(w.zoom_hotkeys_enabled || w.use_https_scheme || w.incognito ||
               w.javascript_disabled);
  EXPECT_FALSE(w.devtools.has_value());
}

TEST(AppConfig, IdentityBuildBundleAndSecuritySettings) {
  const auto built = build();
  const auto &c = built.config;
  EXPECT_EQ(c.identity.product_name, "Ostrel");
  EXPECT_EQ(c.identity.version, "2.1.4");
  // Only the ending is checked here; the brand consistency test compares the whole identifier with
  // the brand definition.
  EXPECT_THAT(c.identity.identifier, ::testing::EndsWith(".desktop"));
  EXPECT_FALSE(c.identity.main_binary_name.has_value());
  EXPECT_EQ(c.build.dev_url.href(), "http://localhost:5273/");
  EXPECT_EQ(c.build.dev_url.host(), "localhost");
  EXPECT_EQ(c.build.dev_url.port(), 5273);
  EXPECT_EQ(c.build.frontend_dist, "../dist");
  EXPECT_EQ(c.bundle.icons,
            (std::vector<std::string>{"icons/ostrel/32x32.png", "icons/ostrel/128x128.png",
                                      "icons/ostrel/128x128@2x.png", "icons/ostrel/icon.icns",
                                      "icons/ostrel/icon.ico"}));
  EXPECT_FALSE(c.app.security.dangerous_disable_asset_csp_modification);
  EXPECT_FALSE(c.app.security.asset_protocol_enabled);
  EXPECT_TRUE(c.app.security.asset_protocol_scope.empty());
  EXPECT_TRUE(c.app.security.capabilities.empty());
  EXPECT_FALSE(c.app.security.dev_csp.has_value());
  EXPECT_FALSE(c.app.tray_icon || c.app.macos_private_api || c.app.with_global_script_object);
}

TEST(AppConfig, UpdaterSettingsHoldOnlyAMinisignPublicKey) {
  const auto built = build();
  ASSERT_EQ(built.config.plugins.size(), 1u);
  const auto &updater = built.config.plugins.at("updater");
  ASSERT_TRUE(updater.is_object());
  EXPECT_EQ(updater.size(), 1u);
  const std::string key = updater_public_key(built.config);
  // Base64 decodes in groups of four characters, and 152 is 38 such groups, giving 38 * 3 = 114
  // bytes. The buffer below, as long as the text, therefore has room to spare.
  ASSERT_EQ(key.size(), 152u);
  std::string decoded(key.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(decoded.data()),
                                reinterpret_cast<const unsigned char *>(key.data()),
                                static_cast<int>(key.size()));
  // EVP_DecodeBlock returns -1 for malformed input, which has to be caught before the cast to an
  // unsigned size. It also counts padding as zero bytes, so the checks below look at the start and
  // the middle of the text, not at its end.
  ASSERT_GT(n, 0);
  decoded.resize(static_cast<std::size_t>(n));
  EXPECT_THAT(decoded, ::testing::StartsWith("untrusted comment: minisign public key "));
  EXPECT_THAT(decoded, HasSubstr("\nRW"));  // base64 of the "Ed" algorithm tag
}

TEST(AppConfig, PackageVersionIsParsedAndIconBorrowed) {
  const auto a = build();
  EXPECT_EQ(a.package.name, "Ostrel");
  // After the three numbers come the pre-release and build parts, both empty for a plain release.
  EXPECT_EQ(a.package.version, (Version{2, 1, 4, "", ""}));
  EXPECT_EQ(a.package.authors, "you");
  EXPECT_EQ(a.package.crate_name, "app");
  EXPECT_FALSE(a.package.description.empty());
  EXPECT_EQ(a.default_icon.width, 32u);
  EXPECT_EQ(a.default_icon.height, 32u);
  // 32 * 32 pixels with four one-byte channels make 4096 bytes.
  EXPECT_EQ(a.default_icon.rgba.size(), 4096u);
  const auto b = build();
  EXPECT_EQ(a.default_icon.rgba.data(), b.default_icon.rgba.data());  // not copied
}

TEST(AppConfig, ValuesThatFailToParseAreFatalAndNameTheError) {
  struct Case {
    std::string_view dev_url, version, message;
  };
  // Each case spoils one argument and keeps the other valid, so the expected message can have only
  // one cause. The message quotes the rejected text and then gives the reason.
  const Case cases[] = {
      {"localhost", "2.1.4", "invalid development URL `localhost`: relative URL without a base"},
      {"http://:5273/", "2.1.4", "invalid development URL `http://:5273/`: empty host"},
      {"http://localhost:99999/", "2.1.4",
       "invalid development URL `http://localhost:99999/`: invalid port number"},
      {"http://localhost:5273/", "2.1",
       "invalid package version `2.1`: expected MAJOR.MINOR.PATCH"},
      {"http://localhost:5273/", "2.01.4",
       "invalid package version `2.01.4`: minor has a leading zero"},
      {"http://localhost:5273/", "2.1.4-", "invalid package version `2.1.4-`: invalid pre-release"},
  };
  for (const auto &c : cases) {
    try {
      (void)build_with(c.dev_url, c.version);
      // Reached only if nothing was thrown, which would otherwise let a wrongly accepted value
      // pass unnoticed.
      ADD_FAILURE() << c.dev_url << " " << c.version << " built";
    } catch (const ConfigurationPanic &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(AppConfig, VersionParsing) {
  EXPECT_EQ(*parse_version("0.0.0"), (Version{0, 0, 0, "", ""}));
  EXPECT_EQ(*parse_version("10.20.30-rc.1+build.5"), (Version{10, 20, 30, "rc.1", "build.5"}));
  // Covers too few and too many parts, non-digits, empty parts, an empty build or pre-release
  // identifier, and a major number of twenty nines, which is beyond the range of 64 bits.
  for (std::string_view bad : {"", "1", "1.2.3.4", "a.b.c", "1.2.x", "1..3", "1.2.3+", "1.2.3-a..b",
                               "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_version(bad).ok()) << bad;
}

TEST(AppConfig, ConsolePageShowsTheConfiguredNameAndVersion) {
  const std::string html = testlib::read_file(testlib::source_dir() / "dist" / "index.html");
  const auto built = build();
  // The closing bracket before the value and the tag after it make the match cover the whole
  // element text: a page showing 12.1.4 would not satisfy a search for >2.1.4</span>.
  EXPECT_THAT(html, HasSubstr(">" + built.config.identity.product_name + "</span>"));
  EXPECT_THAT(html, HasSubstr(">" + built.config.identity.version + "</span>"));
}

}  // namespace
}  // namespace ostrel::app_config
