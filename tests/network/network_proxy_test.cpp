/*
 * Checks how proxy settings become environment variables and how they are stored. Manual URLs are
 * normalised, system settings are parsed from a text that a replaceable source supplies, and
 * direct mode gives a fixed environment; resolve() picks among the three by mode, while snapshot()
 * reports the system proxies beside the settings. Failures are compared as error codes, not as
 * free text. The file tests each use their own temporary home and also check exact bytes,
 * permissions and leftovers.
 */
#include "network/network_proxy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testlib/testlib.hpp"

namespace ostrel::network_proxy {
namespace {

using testlib::TempDir;

TEST(ProxyUrl, NormalisesAndRefuses) {
  struct Case {
    std::string input;
    std::string expected;  // empty: refused
  };
  // A port equal to the scheme's default disappears: 80 for http, 443 for https. Blanks around the
  // URL are trimmed, also U+00A0 and U+3000, and an IPv6 address keeps its brackets. A user, a
  // password alone, a path, a query or a fragment is refused, as are port 0, other schemes and a
  // missing scheme or host.
  const Case cases[] = {
      {"HTTP://Proxy.Example:8080", "http://proxy.example:8080/"},
      {"http://proxy.example:80", "http://proxy.example/"},
      {"https://proxy.example:443/", "https://proxy.example/"},
      {"  http://proxy.example:3128\t", "http://proxy.example:3128/"},
      {"\u00a0http://proxy.example:3128\u3000", "http://proxy.example:3128/"},
      {"https://[::1]:8443", "https://[::1]:8443/"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9/"},
      {"socks5://proxy.example:1080", ""},
      {"http://user@proxy.example:8080", ""},
      {"http://:pw@proxy.example:8080", ""},
      {"http://proxy.example:8080/path", ""},
      {"http://proxy.example:8080/?q", ""},
      {"http://proxy.example:8080/#f", ""},
      {"http://proxy.example:0", ""},
      {"proxy.example:8080", ""},
      {"", ""},
      {"http://", ""},
  };
  for (const auto &c : cases) {
    auto got = proxy_url(c.input);
    if (c.expected.empty()) {
      ASSERT_FALSE(got) << c.input;
      EXPECT_EQ(got.error(), "network_proxy_invalid") << c.input;
    } else {
      // The error text is evaluated only if this assertion fails, when there is one to read.
      ASSERT_TRUE(got) << c.input << ": " << got.error();
      EXPECT_EQ(*got, c.expected) << c.input;
    }
  }
}

// Wraps lines in the layout that scutil --proxy prints on macOS. The closing brace follows
// directly, so a body that is not empty must end with a line feed.
std::string system_text(const std::string &body) { return "<dictionary> {\n" + body + "}\n"; }

TEST(SystemProxy, ParsesEnabledProtocolsAndExceptions) {
  // Mixes a CRLF line, a nested array and a disabled protocol in one text. The HTTPS host must
  // leave no trace, since its enable flag is 0.
  const std::string text = system_text(
      "  ExceptionsList : <array> {\r\n"
      "    0 : *.local\n"
      "    1 : 169.254/16\n"
      "  }\n"
      "  HTTPEnable : 1\n"
      "  HTTPProxy : proxy.example\n"
      "  HTTPPort : 8080\n"
      "  HTTPSEnable : 0\n"
      "  HTTPSProxy : other.example\n");
  auto env = parse_system_proxy(text);
  ASSERT_TRUE(env) << env.error();
  // Each variable is set in upper and lower case, because programs differ in which one they read.
  // The local names come first in the exception list and the system's own entries follow in their
  // order.
  ProxyEnv expected{
      {"HTTP_PROXY", "http://proxy.example:8080/"},
      {"NO_PROXY", "localhost,127.0.0.1,::1,[::1],*.local,169.254/16"},
      {"http_proxy", "http://proxy.example:8080/"},
      {"no_proxy", "localhost,127.0.0.1,::1,[::1],*.local,169.254/16"},
  };
  EXPECT_EQ(*env, expected);
}

TEST(SystemProxy, HttpsProxyUsesHttpSchemeAndLaterKeysWin) {
  auto env = parse_system_proxy(system_text(
      "HTTPSEnable : 1\nHTTPSProxy : first.example\nHTTPSProxy : Secure.Example\nHTTPSPort : +3128\n"));
  ASSERT_TRUE(env) << env.error();
  EXPECT_EQ(env->at("HTTPS_PROXY"), "http://secure.example:3128/");
  EXPECT_EQ(env->at("https_proxy"), "http://secure.example:3128/");
  EXPECT_FALSE(env->contains("HTTP_PROXY"));
  // Without an exception list the local names remain.
  EXPECT_EQ(env->at("NO_PROXY"), "localhost,127.0.0.1,::1,[::1]");
}

TEST(SystemProxy, ErrorCodes) {
  struct Case {
    std::string text;
    std::string code;
  };
  // An enabled proxy that still lacks its port; the cases add one that is wrong, or leave it out.
  const std::string http = "HTTPEnable : 1\nHTTPProxy : proxy.example\n";
  // Port 0, a negative one and 70000 (above 65535) are invalid, and a missing port gets no
  // default. Keys outside the dictionary wrapper are not accepted. "bad host" fails only when the
  // URL is built and so has the other code. Automatic configuration is reported even when a usable
  // HTTP proxy stands beside it.
  const Case cases[] = {
      {"", "network_proxy_system_invalid"},
      {"HTTPEnable : 0\n", "network_proxy_system_invalid"},
      {system_text(http + "HTTPPort : 0\n"), "network_proxy_system_invalid"},
      {system_text(http + "HTTPPort : 70000\n"), "network_proxy_system_invalid"},
      {system_text(http + "HTTPPort : -80\n"), "network_proxy_system_invalid"},
      {system_text(http + "HTTPPort : 99999999999999999999\n"), "network_proxy_system_invalid"},
      {system_text(http), "network_proxy_system_invalid"},
      {system_text("HTTPEnable : 1\nHTTPPort : 80\n"), "network_proxy_system_invalid"},
      {system_text("HTTPEnable : 1\nHTTPProxy : u@proxy.example\nHTTPPort : 80\n"), "network_proxy_system_invalid"},
      {system_text("HTTPEnable : 1\nHTTPProxy : proxy.example/x\nHTTPPort : 80\n"), "network_proxy_system_invalid"},
      {system_text("HTTPEnable : 1\nHTTPProxy : bad host\nHTTPPort : 80\n"), "network_proxy_invalid"},
      {"<dictionary> {\n\xff\n}\n", "network_proxy_system_invalid"},
      {system_text(http + "HTTPPort : 80\nProxyAutoConfigEnable : 1\n"), "network_proxy_pac_unsupported"},
      {system_text("ProxyAutoDiscoveryEnable : 1\n"), "network_proxy_pac_unsupported"},
      {system_text("SOCKSEnable : 1\nSOCKSProxy : s.example\nSOCKSPort : 1080\n"), "network_proxy_socks_unsupported"},
  };
  for (const auto &c : cases) {
    auto env = parse_system_proxy(c.text);
    ASSERT_FALSE(env) << c.text;
    EXPECT_EQ(env.error(), c.code) << c.text;
  }
}

TEST(SystemProxy, NoProxyIsDirectAndSocksBesideHttpIsIgnored) {
  // With nothing enabled the result is a direct connection, not an error: two variables, the
  // exception list in both spellings, each set to "*".
  auto direct = parse_system_proxy(system_text("HTTPEnable : 0\nProxyAutoConfigEnable : 0\n"));
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(*direct, direct_env());
  EXPECT_EQ(direct->size(), 2u);
  EXPECT_EQ(direct->at("no_proxy"), "*");

  // SOCKS leads to an error only when there is no HTTP proxy to use. Here there is one, and its
  // port 80 is dropped as the default.
  auto with_socks = parse_system_proxy(
      system_text("HTTPEnable : 1\nHTTPProxy : p.example\nHTTPPort : 80\nSOCKSEnable : 1\n"));
  ASSERT_TRUE(with_socks) << with_socks.error();
  EXPECT_EQ(with_socks->at("HTTP_PROXY"), "http://p.example/");
}

TEST(SystemProxy, SourceFailureIsUnavailable) {
  // The source's own text "exit 1" is replaced by a fixed code, so callers do not depend on how
  // the source failed.
  auto env = system_proxy_env([]() -> Result<std::string> { return fail("exit 1"); });
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error(), "network_proxy_system_unavailable");
}

TEST(Resolve, ByMode) {
  // Uses a host of its own, so a result taken from the wrong mode shows at once.
  SystemProxySource system = [] {
    return Result<std::string>(system_text("HTTPEnable : 1\nHTTPProxy : sys.example\nHTTPPort : 8080\n"));
  };
  // In manual mode one URL serves both HTTP and HTTPS, and nothing from the system source is mixed
  // in.
  auto manual = resolve({ProxyMode::Manual, " HTTP://P.Example:3128 "}, system);
  ASSERT_TRUE(manual) << manual.error();
  ProxyEnv expected{
      {"HTTPS_PROXY", "http://p.example:3128/"}, {"HTTP_PROXY", "http://p.example:3128/"},
      {"NO_PROXY", "localhost,127.0.0.1,::1,[::1]"}, {"http_proxy", "http://p.example:3128/"},
      {"https_proxy", "http://p.example:3128/"}, {"no_proxy", "localhost,127.0.0.1,::1,[::1]"},
  };
  EXPECT_EQ(*manual, expected);

  // The URL is left over from another mode and must have no effect on the result.
  auto direct = resolve({ProxyMode::Direct, "http://ignored.example"}, system);
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, direct_env());

  auto from_system = resolve({ProxyMode::System, ""}, system);
  ASSERT_TRUE(from_system);
  EXPECT_EQ(from_system->at("HTTP_PROXY"), "http://sys.example:8080/");

  auto bad = resolve({ProxyMode::Manual, "http://p.example/x"}, system);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "network_proxy_invalid");
}

TEST(Snapshot, ReportsSystemProxiesWhateverTheMode) {
  SystemProxySource both = [] {
    return Result<std::string>(system_text(
        "HTTPEnable : 1\nHTTPProxy : a.example\nHTTPPort : 1\nHTTPSEnable : 1\nHTTPSProxy : b.example\nHTTPSPort : 2\n"));
  };
  // The mode is direct, yet both system proxies are listed: the snapshot tells what the system
  // offers, not what is in use.
  auto s = snapshot_json(snapshot({ProxyMode::Direct, ""}, both));
  EXPECT_EQ(support::json::write_compact(s),
            R"({"settings":{"mode":"direct","url":""},"httpProxy":"http://a.example:1/",)"
            R"("httpsProxy":"http://b.example:2/","resolutionError":null})");

  // An empty dictionary is valid and means no proxy, so both values and the error are null. The
  // manual URL is shown as given, without the slash that resolving would add.
  SystemProxySource none = [] { return Result<std::string>(system_text("")); };
  auto manual = snapshot_json(snapshot({ProxyMode::Manual, "http://p.example"}, none));
  EXPECT_EQ(support::json::write_compact(manual),
            R"({"settings":{"mode":"manual","url":"http://p.example"},"httpProxy":null,)"
            R"("httpsProxy":null,"resolutionError":null})");

  // A failed parse does not fail the snapshot: the code is kept in it and the proxies stay empty.
  SystemProxySource pac = [] { return Result<std::string>(system_text("ProxyAutoConfigEnable : 1\n")); };
  auto failed = snapshot({ProxyMode::System, ""}, pac);
  EXPECT_EQ(failed.resolution_error, "network_proxy_pac_unsupported");
  EXPECT_FALSE(failed.http_proxy);
}

TEST(SettingsFile, MissingFileReadsDefaults) {
  // An absent file is a normal start and gives system mode, not an error.
  TempDir home;
  auto s = read_settings(home.path());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, (ProxySettings{ProxyMode::System, ""}));
}

TEST(SettingsFile, WriteThenReadRoundTripsWithExactBytes) {
  TempDir home;
  ProxySettings manual{ProxyMode::Manual, "http://p.example:3128/"};
  // The folder "nested" does not exist yet, so writing has to create the directories as well.
  ASSERT_TRUE(write_settings(home.path() / "nested", manual));
  const auto path = settings_path(home.path() / "nested");
  EXPECT_EQ(testlib::read_file(path),
            "{\n  \"mode\": \"manual\",\n  \"url\": \"http://p.example:3128/\"\n}\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file is readable and writable for its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = read_settings(home.path() / "nested");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, manual);
  // Nothing but the target is left in the directory.
  int entries = 0;
  // Counts what lies beside the settings; a temporary file left by the write would raise the
  // number to two.
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(path.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(SettingsFile, TheFolderIsPrivateAndTightenedWhenWider) {
  TempDir home;
  const auto folder = settings_path(home.path() / "nested").parent_path();
  // With the mask at 0 the modes below come from the code under test and not from the mask of the
  // shell. The mask holds for the whole process, so it is put back after the second write.
  const mode_t old_umask = ::umask(0);
  ASSERT_TRUE(write_settings(home.path() / "nested", {ProxyMode::System, ""}));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Widens the existing folder on purpose; the next write must bring it back to 0700 and not only
  // set the mode on creation.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_TRUE(write_settings(home.path() / "nested", {ProxyMode::Direct, ""}));
  ::umask(old_umask);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(settings_path(home.path() / "nested").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(SettingsFile, InvalidManualUrlIsNotWritten) {
  TempDir home;
  // The URL is checked before the file is touched, so a refused save leaves no settings file
  // behind.
  auto written = write_settings(home.path(), {ProxyMode::Manual, "socks5://p.example"});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "network_proxy_invalid");
  EXPECT_FALSE(std::filesystem::exists(settings_path(home.path())));
}

TEST(SettingsFile, UnwritableDirectoryIsWriteFailed) {
  TempDir home;
  // A file named like the folder blocks its creation even for root, which missing write permission
  // would not.
  testlib::write_file(home / "desktop", "a file where the directory should be");
  auto written = write_settings(home.path(), {ProxyMode::Direct, ""});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "network_proxy_write_failed");
}

TEST(SettingsFile, ReadErrors) {
  struct Case {
    std::string content;
    std::string expected;  // error code, or "ok:<mode>"
  };
  // The object needs a mode, but the URL may be left out; the array form gives the same fields by
  // position and takes at most two. Unknown or repeated members, trailing text, invalid UTF-8 and
  // a mode in the wrong case make the file invalid. The last case is well formed and fails on its
  // URL, so it has the URL's code.
  const Case cases[] = {
      {R"({"mode":"direct"})", "ok:direct"},
      {R"(["manual","http://p.example:1"])", "ok:manual"},
      {R"(["direct"])", "ok:direct"},
      {R"(["direct","",""])", "network_proxy_config_invalid"},
      {R"({"mode":"direct","url":"","extra":1})", "network_proxy_config_invalid"},
      {R"({"mode":"Direct"})", "network_proxy_config_invalid"},
      {R"({"mode":"direct"} x)", "network_proxy_config_invalid"},
      {R"({"mode":"direct","mode":"system"})", "network_proxy_config_invalid"},
      {R"({"url":""})", "network_proxy_config_invalid"},
      {"{\"mode\":\"direct\",\"url\":\"\xff\"}", "network_proxy_config_invalid"},
      {R"({"mode":"manual","url":"http://proxy.example:8080/path"})", "network_proxy_invalid"},
  };
  for (const auto &c : cases) {
    // A new home for each case keeps one file's content from reaching the next.
    TempDir home;
    std::filesystem::create_directories(home / "desktop");
    testlib::write_file(settings_path(home.path()), c.content);
    auto s = read_settings(home.path());
    if (c.expected.starts_with("ok:")) {
      ASSERT_TRUE(s) << c.content << ": " << s.error();
      // Skips the three characters of "ok:", leaving the mode, such as "direct".
      EXPECT_EQ(to_text(s->mode), c.expected.substr(3)) << c.content;
    } else {
      ASSERT_FALSE(s) << c.content;
      EXPECT_EQ(s.error(), c.expected) << c.content;
    }
  }
}

TEST(SettingsFile, DirectoryInPlaceOfFileIsReadFailed) {
  TempDir home;
  // Creates a directory at the path of the file itself. Something is there but cannot be read as a
  // file, so this must be an error and not the defaults of a missing file.
  std::filesystem::create_directories(settings_path(home.path()));
  auto s = read_settings(home.path());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "network_proxy_read_failed");
}

}  // namespace
}  // namespace ostrel::network_proxy
