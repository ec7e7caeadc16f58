/*
 * Checks URL parsing, joining, setters, origins and equality, mostly by comparing the serialised
 * href with an expected text. HrefCase tables feed one parameterised test, which also parses each
 * result again to see that it is stable. Later tests read the single components, check error
 * texts, resolve relative inputs against a base and change a parsed URL in place. A final test
 * builds many odd inputs from fragments and demands the same stability without a table of answers.
 */
#include "support/url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostrel::support {
namespace {

// Both fields are plain C strings, so an input cannot contain a zero byte. Raw bytes are written
// as hex escapes where the text itself would be unclear or invalid UTF-8.
struct HrefCase {
  const char *input;
  const char *href;  // nullptr: the parse must fail
};

// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// HrefCase. It makes failures show the input instead of the raw bytes of the struct.
void PrintTo(const HrefCase &c, std::ostream *os) { *os << '"' << c.input << '"'; }

class HrefTest : public testing::TestWithParam<HrefCase> {};

TEST_P(HrefTest, ParsesToHrefOrFails) {
  const HrefCase &c = GetParam();
  Result<Url> url = parse_url(c.input);
  // Failure rows end here, because there is no href to compare. The message reads url->href() only
  // when the expectation fails, which means that the URL did parse and has a value.
  if (c.href == nullptr) {
    EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->href(), c.href);
  // A serialised URL parses back to itself.
  Result<Url> again = parse_url(url->href());
  ASSERT_TRUE(again.ok()) << again.error();
  // Comparing with the expected text again shows that parsing is idempotent: normalising a
  // normalised URL must change nothing.
  EXPECT_EQ(again->href(), c.href);
}

INSTANTIATE_TEST_SUITE_P(Scheme, HrefTest, testing::Values(
    HrefCase{"HTTP://Proxy.Example:8080", "http://proxy.example:8080/"},
    HrefCase{"http://proxy.example:80", "http://proxy.example/"},
    HrefCase{"https://gw.example:443/", "https://gw.example/"},
    HrefCase{"ws://h:80/", "ws://h/"},
    HrefCase{"wss://h:443/", "wss://h/"},
    HrefCase{"ftp://h:21/", "ftp://h/"},
    HrefCase{"https://h:80/", "https://h:80/"},
    HrefCase{"  \t https://h/\n ", "https://h/"},
    HrefCase{"ht\ntp://h/a\tb", "http://h/ab"},
    HrefCase{"\x01http://h/\x1f", "http://h/"},
    HrefCase{"1http://h/", nullptr},
    HrefCase{"", nullptr},
    HrefCase{"/just/a/path", nullptr},
    HrefCase{"a+b-c.d://h", "a+b-c.d://h"}));

INSTANTIATE_TEST_SUITE_P(Host, HrefTest, testing::Values(
    HrefCase{"https://例え.jp/", "https://xn--r8jz45g.jp/"},
    HrefCase{"https://XN--R8JZ45G.jp/", "https://xn--r8jz45g.jp/"},
    HrefCase{"https://faß.example/", "https://xn--fa-hia.example/"},
    HrefCase{"https://Ａｂｃ.com/", "https://abc.com/"},
    HrefCase{"http://%41.com", "http://a.com/"},
    HrefCase{"http://%e4%be%8b.jp/", "http://xn--fsq.jp/"},
    HrefCase{"http://%c3%bc.com/", "http://xn--tda.com/"},
    HrefCase{"http://%ff.com/", nullptr},
    HrefCase{"http://a\xe3\x80\x82" "b/", "http://a.b/"},  // ideographic full stop
    HrefCase{"http://a..b/", "http://a..b/"},
    HrefCase{"http://-x-.example/", "http://-x-.example/"},
    HrefCase{"http://a_b.example/", "http://a_b.example/"},
    HrefCase{"http://exa mple.com/", nullptr},
    HrefCase{"http://a<b/", nullptr},
    HrefCase{"http://a%20b/", nullptr},
    HrefCase{"http://a%25b/", nullptr},
    HrefCase{"http://a^b/", nullptr},
    HrefCase{"http://xn--a/", nullptr},
    HrefCase{"http://xn--ls8h.la/", "http://xn--ls8h.la/"},
    HrefCase{"http://\xf0\x9f\x92\xa9.la/", "http://xn--ls8h.la/"},
    HrefCase{"http://\xcc\x81" "a.example/", nullptr},  // a label may not begin with a combining mark
    HrefCase{"http://\xe2\x80\x8d.example/", nullptr},  // a lone zero-width joiner
    HrefCase{"http:///x", "http://x/"},
    HrefCase{"http:", nullptr},
    HrefCase{"http://", nullptr},
    HrefCase{"http:/", nullptr},
    HrefCase{"http://@/", nullptr},
    HrefCase{"http://user@/", nullptr},
    HrefCase{"http://:80/", nullptr},
    HrefCase{"http:\\\\h\\a\\b", "http://h/a/b"},
    HrefCase{"http:h/p", "http://h/p"},
    HrefCase{"http://h.com./", "http://h.com./"},
    HrefCase{"https://LOCALHOST./pkg", "https://localhost./pkg"},
    HrefCase{"https://Api.LocalHost/pkg", "https://api.localhost/pkg"}));

INSTANTIATE_TEST_SUITE_P(Ipv4, HrefTest, testing::Values(
    HrefCase{"http://127.1/", "http://127.0.0.1/"},
    HrefCase{"http://0x7f.1/", "http://127.0.0.1/"},
    HrefCase{"http://2130706433/", "http://127.0.0.1/"},
    HrefCase{"http://0177.0.0.1/", "http://127.0.0.1/"},
    HrefCase{"http://0x7F000001/", "http://127.0.0.1/"},
    HrefCase{"http://127.0.0.1./", "http://127.0.0.1/"},
    HrefCase{"http://1.2.3.4/", "http://1.2.3.4/"},
    HrefCase{"http://0x/", "http://0.0.0.0/"},
    HrefCase{"http://00/", "http://0.0.0.0/"},
    HrefCase{"http://255.255.255.255/", "http://255.255.255.255/"},
    HrefCase{"http://4294967295/", "http://255.255.255.255/"},
    HrefCase{"http://１２７.0.0.1/", "http://127.0.0.1/"},
    HrefCase{"http://%31%32%37.1/", "http://127.0.0.1/"},
    HrefCase{"http://4294967296/", nullptr},
    HrefCase{"http://999999999999/", nullptr},
    HrefCase{"http://256.0.0.1/", nullptr},
    HrefCase{"http://1.2.3.256/", nullptr},
    HrefCase{"http://1.256.1/", nullptr},
    HrefCase{"http://1.65535/", "http://1.0.255.255/"},
    HrefCase{"http://1.2.65535/", "http://1.2.255.255/"},
    HrefCase{"http://1.2.65536/", nullptr},
    HrefCase{"http://1.2.255/", "http://1.2.0.255/"},
    HrefCase{"http://1.2.3.4.5/", nullptr},
    HrefCase{"http://1.2.3.08/", nullptr},
    HrefCase{"http://0x1g/", "http://0x1g/"},
    HrefCase{"http://foo.0x1g/", "http://foo.0x1g/"},
    HrefCase{"http://foo.09/", nullptr},
    HrefCase{"http://foo.0x/", nullptr},
    HrefCase{"http://1.2.3.4.5.a/", "http://1.2.3.4.5.a/"},
    HrefCase{"http://a.1/", nullptr},
    HrefCase{"http://..1/", nullptr},
    HrefCase{"foo://127.1/", "foo://127.1/"}));

// The longest run of zero groups is shortened to ::, the first one on a tie, and a single zero
// group is written out. 1:0:0:2::3:0 stands for 1:0:0:2:0:0:3:0, where two runs have length two,
// so the result is 1::2:0:0:3:0. A dotted IPv4 tail takes the place of two groups, which is why it
// may follow six groups but not seven.
INSTANTIATE_TEST_SUITE_P(Ipv6, HrefTest, testing::Values(
    HrefCase{"http://[0:0::1]:80/x", "http://[::1]/x"},
    HrefCase{"http://[::]/", "http://[::]/"},
    HrefCase{"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
    HrefCase{"http://[1:0:0:0:2:0:0:0]/", "http://[1::2:0:0:0]/"},
    HrefCase{"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
    HrefCase{"http://[1:0:3:4:5:6:7:8]/", "http://[1:0:3:4:5:6:7:8]/"},
    HrefCase{"http://[ABCD::EF]/", "http://[abcd::ef]/"},
    HrefCase{"http://[0001:0db8::]/", "http://[1:db8::]/"},
    HrefCase{"http://[::ffff:192.168.1.1]/", "http://[::ffff:c0a8:101]/"},
    HrefCase{"http://[::127.0.0.1]/", "http://[::7f00:1]/"},
    HrefCase{"http://[1:2:3:4:5:6:1.2.3.4]/", "http://[1:2:3:4:5:6:102:304]/"},
    HrefCase{"foo://[::1]/p", "foo://[::1]/p"},
    HrefCase{"http://[::1/", nullptr},
    HrefCase{"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
    HrefCase{"http://[1::2::3]/", nullptr},
    HrefCase{"http://[:1]/", nullptr},
    HrefCase{"http://[1:]/", nullptr},
    HrefCase{"http://[12345::]/", nullptr},
    HrefCase{"http://[::1.2.3]/", nullptr},
    HrefCase{"http://[::1.2.3.4.5]/", nullptr},
    HrefCase{"http://[::01.2.3.4]/", nullptr},
    HrefCase{"http://[::256.2.3.4]/", nullptr},
    HrefCase{"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr},
    HrefCase{"http://[g::]/", nullptr},
    HrefCase{"http://[]/", nullptr},
    HrefCase{"http://[::1]x/", nullptr}));

// The limit applies to the value and not to the number of digits: a long row of zeros before 81 is
// fine, and 00080 is 80 and disappears as the http default. The scheme foo has no default, so it
// keeps :80.
INSTANTIATE_TEST_SUITE_P(Port, HrefTest, testing::Values(
    HrefCase{"http://h:65535/", "http://h:65535/"},
    HrefCase{"http://127.0.0.1:80/", "http://127.0.0.1/"},
    HrefCase{"http://127.0.0.1:4100/", "http://127.0.0.1:4100/"},
    HrefCase{"http://h:0/", "http://h:0/"},
    HrefCase{"http://h:00080/", "http://h/"},
    HrefCase{"http://h:000000000000000000000081/", "http://h:81/"},
    HrefCase{"http://h:/", "http://h/"},
    HrefCase{"http://h:65536/", nullptr},
    HrefCase{"http://h:99999999999999999999/", nullptr},
    HrefCase{"http://h:8a/", nullptr},
    HrefCase{"http://h:-1/", nullptr},
    HrefCase{"http://h:80:81/", nullptr},
    HrefCase{"foo://h:80/", "foo://h:80/"}));

// The last @ ends the credentials and the first colon in them starts the password. So a@b@h has
// the user a@b, written a%40b, and a:b:c gives the password b:c with its colon encoded. When both
// parts are empty, the @ goes as well.
INSTANTIATE_TEST_SUITE_P(Credentials, HrefTest, testing::Values(
    HrefCase{"https://a:b@h/p?q#f", "https://a:b@h/p?q#f"},
    HrefCase{"https://a@h/", "https://a@h/"},
    HrefCase{"https://:b@h/", "https://:b@h/"},
    HrefCase{"https://:@h/", "https://h/"},
    HrefCase{"https://a:@h/", "https://a@h/"},
    HrefCase{"https://a b:c d@h/", "https://a%20b:c%20d@h/"},
    HrefCase{"https://a@b@h/", "https://a%40b@h/"},
    HrefCase{"https://a:b:c@h/", "https://a:b%3Ac@h/"},
    HrefCase{"https://ü;=@h/", "https://%C3%BC%3B%3D@h/"}));

// %2e counts as a dot, but only if the whole segment is one or two dots; .%2E. has three and is
// kept. A final .. leaves a trailing slash, so /a/b/.. becomes /a/. Percent sequences are neither
// decoded nor repaired. In file URLs localhost turns into an empty host, C| becomes C:, and ..
// cannot climb above the drive letter.
INSTANTIATE_TEST_SUITE_P(Path, HrefTest, testing::Values(
    HrefCase{"https://h/a/./b/../c", "https://h/a/c"},
    HrefCase{"https://h/a/%2e/b/%2E%2e/c", "https://h/a/c"},
    HrefCase{"https://h/a/b/..", "https://h/a/"},
    HrefCase{"https://h/a/b/.", "https://h/a/b/"},
    HrefCase{"https://h/../../..", "https://h/"},
    HrefCase{"https://h/a/.%2E./b", "https://h/a/.%2E./b"},
    HrefCase{"https://h/a\\b", "https://h/a/b"},
    HrefCase{"https://h/a b<>\"`{}^|", "https://h/a%20b%3C%3E%22%60%7B%7D%5E|"},
    HrefCase{"https://h/ü", "https://h/%C3%BC"},
    HrefCase{"https://h/%zz%41", "https://h/%zz%41"},
    HrefCase{"https://h//a//", "https://h//a//"},
    HrefCase{"https://h", "https://h/"},
    HrefCase{"file:///tmp/x", "file:///tmp/x"},
    HrefCase{"file:/tmp/x", "file:///tmp/x"},
    HrefCase{"file:tmp", "file:///tmp"},
    HrefCase{"file://localhost/tmp", "file:///tmp"},
    HrefCase{"file://server/share", "file://server/share"},
    HrefCase{"FILE://SERVER/share", "file://server/share"},
    HrefCase{"file:///C|/x", "file:///C:/x"},
    HrefCase{"file://C:/x/../..", "file:///C:/"},
    HrefCase{"file:///C:/../..", "file:///C:/"},
    HrefCase{"file:///tmp/../..", "file:///"},
    HrefCase{"file:", "file:///"},
    HrefCase{"file://h:80/", nullptr},
    HrefCase{"file://user@h/", nullptr}));

INSTANTIATE_TEST_SUITE_P(NonSpecial, HrefTest, testing::Values(
    HrefCase{"foo://h/p", "foo://h/p"},
    HrefCase{"FOO://H.Example/P", "foo://H.Example/P"},
    HrefCase{"foo://%41b/", "foo://%41b/"},
    HrefCase{"foo://ü/", "foo://%C3%BC/"},
    HrefCase{"foo://a b/", nullptr},
    HrefCase{"foo://a%b/", "foo://a%b/"},
    HrefCase{"foo://", "foo://"},
    HrefCase{"foo:///x", "foo:///x"},
    HrefCase{"foo://h", "foo://h"},
    HrefCase{"foo://h\\p", nullptr},
    HrefCase{"foo:/a/../b", "foo:/b"},
    HrefCase{"foo:/.//p", "foo:/.//p"},
    HrefCase{"foo://h/a\\b", "foo://h/a\\b"},
    HrefCase{"mailto:a@b", "mailto:a@b"},
    HrefCase{"mailto:A@B?subject=x y#f", "mailto:A@B?subject=x%20y#f"},
    HrefCase{"data:text/plain,a b", "data:text/plain,a b"},
    HrefCase{"data:a \x7f\xc3\xbc", "data:a %7F%C3%BC"},
    HrefCase{"data:a ?q", "data:a%20?q"},
    HrefCase{"javascript:alert(1)", "javascript:alert(1)"},
    HrefCase{"sc:\\../", "sc:\\../"}));

INSTANTIATE_TEST_SUITE_P(QueryFragment, HrefTest, testing::Values(
    HrefCase{"https://h/?a b\"#<>'", "https://h/?a%20b%22#%3C%3E'"},
    HrefCase{"https://h/?'", "https://h/?%27"},
    HrefCase{"foo://h/?'", "foo://h/?'"},
    HrefCase{"https://h/?ü", "https://h/?%C3%BC"},
    HrefCase{"https://h/#a b`\"<>#", "https://h/#a%20b%60%22%3C%3E#"},
    HrefCase{"https://h/?", "https://h/?"},
    HrefCase{"https://h/#", "https://h/#"},
    HrefCase{"https://h?q", "https://h/?q"},
    HrefCase{"https://h#f", "https://h/#f"},
    HrefCase{"https://h/?a#b?c", "https://h/?a#b?c"},
    HrefCase{"https://h/\xff", nullptr}));

// Cases in the style of the shared web-platform URL tests.
INSTANTIATE_TEST_SUITE_P(PlatformStyle, HrefTest, testing::Values(
    HrefCase{"http://192.0x00A80001", "http://192.168.0.1/"},
    HrefCase{"http://0Xc0.0250.01", "http://192.168.0.1/"},
    HrefCase{"http://%30%78%63%30%2e%30%32%35%30.01%2e", "http://192.168.0.1/"},
    HrefCase{"http://256", "http://0.0.1.0/"},
    HrefCase{"http://192.168.0.257", nullptr},
    HrefCase{"http://0xffffffff1", nullptr},
    HrefCase{"http://256.256.256.256.256.", nullptr},
    HrefCase{"http://[www.google.com]/", nullptr},
    HrefCase{"http://\xef\xbc\x85\xef\xbc\x94\xef\xbc\x91.com", nullptr},  // full-width "%41"
    HrefCase{"http://%ef%bc%85%ef%bc%94%ef%bc%91.com", nullptr},
    HrefCase{"http://example.com/foo/%2e%2", "http://example.com/foo/%2e%2"},
    HrefCase{"http://www.google.com/foo?bar=baz# \xc2\xbb", "http://www.google.com/foo?bar=baz#%20%C2%BB"},
    HrefCase{"http:/:@/www.example.com", nullptr},
    HrefCase{"http:@:www.example.com", nullptr},
    HrefCase{"http://@www.example.com", "http://www.example.com/"},
    HrefCase{"http://www.@pple.com", "http://www.@pple.com/"},
    HrefCase{"http://[1:0::]", "http://[1::]/"},
    HrefCase{"http://[0:1:0:1:0:1:0:1]", "http://[0:1:0:1:0:1:0:1]/"},
    HrefCase{"http://[::1:0:0:0:0:0:0]", "http://[0:1::]/"},
    HrefCase{"non-spec:/.//", "non-spec:/.//"},
    HrefCase{"non-spec:/..//", "non-spec:/.//"},
    HrefCase{"non-spec:/a/..//", "non-spec:/.//"},
    HrefCase{"sc://\xc3\xb1", "sc://%C3%B1"},
    HrefCase{"sc://%/", "sc://%/"},
    HrefCase{"sc://@/", nullptr},
    HrefCase{"sc://:/", nullptr},
    HrefCase{"sc://:12/", nullptr},
    HrefCase{"sc:// /", nullptr},
    HrefCase{"sc://]/", nullptr}));

// The port field is empty when none was given or when it equals the default, and port_or_default
// fills in the scheme's own. For query and fragment an empty optional means the part is absent,
// while an empty string means that its mark was present with nothing after it.
struct Components {
  const char *input;
  const char *scheme, *username, *password, *host;
  HostKind kind;
  std::optional<uint16_t> port, port_or_default;
  const char *path;
  std::optional<std::string> query, fragment;
};

TEST(UrlComponents, AreReadAsParsed) {
  const Components cases[] = {
      {"https://a:b@h/p?q#f", "https", "a", "b", "h", HostKind::Domain, std::nullopt, 443, "/p", "q", "f"},
      {"HTTP://Proxy.Example:8080", "http", "", "", "proxy.example", HostKind::Domain, 8080, 8080, "/",
       std::nullopt, std::nullopt},
      {"http://[0:0::1]:80/x", "http", "", "", "[::1]", HostKind::Ipv6, std::nullopt, 80, "/x",
       std::nullopt, std::nullopt},
      {"http://0x7f.1:81?", "http", "", "", "127.0.0.1", HostKind::Ipv4, 81, 81, "/", "", std::nullopt},
      {"file:///tmp/x#", "file", "", "", "", HostKind::Empty, std::nullopt, std::nullopt, "/tmp/x",
       std::nullopt, ""},
      {"foo://H/p", "foo", "", "", "H", HostKind::Opaque, std::nullopt, std::nullopt, "/p", std::nullopt,
       std::nullopt},
      {"mailto:a@b", "mailto", "", "", "", HostKind::None, std::nullopt, std::nullopt, "a@b",
       std::nullopt, std::nullopt},
      {"veltan-preview://localhost", "veltan-preview", "", "", "localhost", HostKind::Opaque,
       std::nullopt, std::nullopt, "", std::nullopt, std::nullopt},
  };
  for (const Components &c : cases) {
    // The trace adds the input to failures below, which would otherwise not show the table row.
    SCOPED_TRACE(c.input);
    Result<Url> url = parse_url(c.input);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->username(), c.username);
    EXPECT_EQ(url->password(), c.password);
    // Dereferencing gives the first character, so this is true when either text is not empty.
    EXPECT_EQ(url->has_credentials(), *c.username || *c.password);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->host_kind(), c.kind);
    EXPECT_EQ(url->has_host(), c.kind != HostKind::None);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->port_or_default(), c.port_or_default);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
  }
}

TEST(UrlComponents, OpaquePathAndAddresses) {
  Url mailto = parse_url("mailto:a@b").value();
  EXPECT_TRUE(mailto.has_opaque_path());
  EXPECT_FALSE(mailto.is_special());

  Url v4 = parse_url("http://192.168.1.2/").value();
  // The first part of the address is the highest byte: 192 is C0, 168 is A8, then 01 and 02.
  EXPECT_EQ(v4.ipv4(), 0xC0A80102u);
  Url v6 = parse_url("http://[::ffff:192.168.1.1]/").value();
  // The groups are numbers in the order they are written, so the IPv4 tail fills the last two:
  // 192.168 is c0a8 and 1.1 is 0101.
  const std::array<uint16_t, 8> mapped{0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0101};
  EXPECT_EQ(v6.ipv6(), mapped);

  Url h = parse_url("https://h/a//b/").value();
  // The leading slash opens the first segment without adding an empty one. The doubled slash and
  // the trailing slash do each add an empty segment, so joining them with slashes gives back
  // /a//b/.
  const std::vector<std::string> segments{"a", "", "b", ""};
  EXPECT_EQ(h.path_segments(), segments);
}

// A URL may carry a token in its query, and error texts tend to end up in logs. The rows fail at
// different stages of the parser, from the port and host to the encoding check, so each of these
// messages is held to a fixed text.
TEST(UrlErrors, AreShortAndNeverEchoTheInput) {
  const struct {
    const char *input;
    const char *error;
  } cases[] = {
      {"http://h:65536/?token=secret", "invalid port number"},
      {"http://exa mple.com/?token=secret", "invalid domain character"},
      {"http://1.2.3.4.5/?token=secret", "invalid IPv4 address"},
      {"http://[::1/?token=secret", "invalid IPv6 address"},
      {"http://xn--a/?token=secret", "invalid international domain name"},
      {"http:///?token=secret", "empty host"},
      {"/relative?token=secret", "relative URL without a base"},
      {"https://h/?token=\xc3", "invalid UTF-8"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.input);
    Result<Url> url = parse_url(c.input);
    ASSERT_FALSE(url.ok());
    // The comparison is exact, so a message with any part of the input appended would fail.
    EXPECT_EQ(url.error(), c.error);
  }
}

struct JoinCase {
  const char *base;
  const char *input;
  const char *href;  // nullptr: failure
};

TEST(UrlJoin, ResolvesAgainstTheBase) {
  // The input replaces the base from the first component it names. On /a/b/c?q#f, d replaces c, ?x
  // keeps the path, #g keeps path and query, and an empty input drops just the fragment. https:x
  // is relative because the scheme equals that of the base, but http:x under an https base stands
  // alone and has the host x. A base with an opaque path accepts a fragment and nothing else.
  const JoinCase cases[] = {
      {"https://pkg.example/a/b/c?q#f", "/next/pkg.zip", "https://pkg.example/next/pkg.zip"},
      {"https://pkg.example/a/b/c?q#f", "d", "https://pkg.example/a/b/d"},
      {"https://pkg.example/a/b/c?q#f", "../d", "https://pkg.example/a/d"},
      {"https://pkg.example/a/b/c?q#f", "?x", "https://pkg.example/a/b/c?x"},
      {"https://pkg.example/a/b/c?q#f", "#g", "https://pkg.example/a/b/c?q#g"},
      {"https://pkg.example/a/b/c?q#f", "", "https://pkg.example/a/b/c?q"},
      {"https://pkg.example/a/b/c", "//cdn.example/x", "https://cdn.example/x"},
      {"https://pkg.example/a/b/c", "\\\\cdn.example\\x", "https://cdn.example/x"},
      {"https://pkg.example/a/b/c", "https:x", "https://pkg.example/a/b/x"},
      {"https://pkg.example/a/b/c", "http://other.example/", "http://other.example/"},
      {"https://u:p@pkg.example:8443/a", "b", "https://u:p@pkg.example:8443/b"},
      {"https://pkg.example/a", "http:x", "http://x/"},
      {"https://pkg.example/a", "//:1/", nullptr},
      {"https://pkg.example/a", "//h:99999/", nullptr},
      {"file:///C:/a/b", "/x", "file:///C:/x"},
      {"file:///tmp/a", "b", "file:///tmp/b"},
      {"file:///tmp/a", "C|/x", "file:///C:/x"},
      {"foo://h/a/b", "c", "foo://h/a/c"},
      {"mailto:a@b", "#x", "mailto:a@b#x"},
      {"mailto:a@b", "x", nullptr},
  };
  for (const JoinCase &c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.input);
    // Bases have to be valid, because value() on an error stops the whole test program instead of
    // failing one row.
    Url base = parse_url(c.base).value();
    Result<Url> url = parse_url(c.input, base);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.ok()) << url->href();
    } else {
      ASSERT_TRUE(url.ok()) << url.error();
      EXPECT_EQ(url->href(), c.href);
    }
  }
}

TEST(UrlSetters, PathReplacesThePathOnly) {
  Url gw = parse_url("https://gw.example:443").value();
  // The port was already dropped during parsing as the https default, so it does not come back
  // when the path changes.
  gw.set_path("/v1/account/token-limit-resets");
  EXPECT_EQ(gw.href(), "https://gw.example/v1/account/token-limit-resets");

  Url base = parse_url("https://up.example/base/?x#y").value();
  // The path is replaced as a whole and not joined to the old one, hence /base is repeated here.
  // Query and fragment stay in place.
  base.set_path("/base/api/v2/desktop/updates/darwin/aarch64");
  EXPECT_EQ(base.href(), "https://up.example/base/api/v2/desktop/updates/darwin/aarch64?x#y");

  Url dots = parse_url("https://h/old").value();
  // The setter adds the missing leading slash and resolves the dots: a stays, b is removed by ..,
  // and the last segment follows. Since the text is only a path, ? and # are encoded as %3F and
  // %23 and cannot start a query or fragment.
  dots.set_path("a/./b/../c d?e#f");
  EXPECT_EQ(dots.href(), "https://h/a/c%20d%3Fe%23f");

  Url nonspecial = parse_url("foo://h/old").value();
  // Without a special scheme the path may be empty, so not even a slash is left after the host.
  nonspecial.set_path("");
  EXPECT_EQ(nonspecial.href(), "foo://h");

  Url opaque = parse_url("mailto:a@b").value();
  // An opaque path cannot be replaced, and the call leaves the URL as it was.
  opaque.set_path("/x");
  EXPECT_EQ(opaque.href(), "mailto:a@b");
}

TEST(UrlSetters, ClearingCredentialsQueryAndFragment) {
  Url url = parse_url("https://user:pw@h:8443/p?token=1#frag").value();
  // Once both username and password are empty, the @ disappears too, while the port that is not
  // the default remains.
  url.set_username("");
  url.set_password("");
  url.set_query(std::nullopt);
  url.set_fragment(std::nullopt);
  EXPECT_EQ(url.href(), "https://h:8443/p");

  // One leading ? or # is taken as the mark and not as content. The rest is encoded by the rules
  // of its part: the quote becomes %27 because https is special, and the @ in the username becomes
  // %40 so that it cannot be mistaken for the end of the credentials.
  url.set_query("?a b'");
  url.set_fragment("#c d");
  url.set_username("n@me");
  EXPECT_EQ(url.href(), "https://n%40me@h:8443/p?a%20b%27#c%20d");

  Url file = parse_url("file:///tmp").value();
  // A file URL with an empty host has no place for credentials, so the setter changes nothing.
  file.set_username("x");
  EXPECT_EQ(file.href(), "file:///tmp");
}

TEST(UrlOrigin, ComparesSchemeHostAndPort) {
  auto origin = [](const char *s) { return parse_url(s).value().origin(); };
  EXPECT_EQ(origin("https://Legal.Example:443/terms?x").serialize(), "https://legal.example");
  EXPECT_EQ(origin("http://h:8080/").serialize(), "http://h:8080");
  // A blob URL takes its origin from the URL inside its path.
  EXPECT_EQ(origin("blob:https://h/uuid").serialize(), "https://h");
  EXPECT_EQ(origin("file:///tmp").serialize(), "null");
  EXPECT_EQ(origin("mailto:a@b").serialize(), "null");

  EXPECT_TRUE(same_origin(origin("https://h/terms"), origin("https://h:443/privacy#x")));
  // Hosts are compared in their normalised form, so two spellings of one address share an origin.
  EXPECT_TRUE(same_origin(origin("http://127.1/"), origin("http://127.0.0.1/")));
  EXPECT_FALSE(same_origin(origin("https://h/"), origin("http://h/")));
  EXPECT_FALSE(same_origin(origin("https://h/"), origin("https://h:8443/")));
  EXPECT_FALSE(same_origin(origin("https://h/"), origin("https://h.example/")));
  // Schemes such as foo have an opaque origin, which does not match even the origin of an
  // identical URL. Comparing the serialised texts would be no substitute, as file: and mailto:
  // both give "null".
  EXPECT_FALSE(same_origin(origin("foo://h/"), origin("foo://h/")));
}

// Equality works on the normalised URL, so letter case and a default port do not matter. The
// fragment does count, and so does an empty query or fragment, unlike in a comparison of origins.
TEST(UrlEquality, FragmentOnlyDifferencesAreDifferentUrls) {
  EXPECT_EQ(parse_url("https://h/p").value(), parse_url("HTTPS://H:443/p").value());
  EXPECT_FALSE(parse_url("https://h/p").value() == parse_url("https://h/p#").value());
  EXPECT_FALSE(parse_url("https://h/p#a").value() == parse_url("https://h/p#b").value());
  EXPECT_FALSE(parse_url("https://h/p").value() == parse_url("https://h/p?").value());
}

}  // namespace
}  // namespace ostrel::support

namespace ostrel::support {
namespace {

// Inputs stitched from pieces that steer the parser into its corners; every URL
// that parses must serialise to a text that parses back to the same URL.
TEST(UrlRoundTrip, SerialisationIsStable) {
  // The bytes \xc3\xbc form one whole character in a single piece, so a stitched input stays valid
  // UTF-8 and is not turned away by the encoding check before the other rules are reached.
  const char *const pieces[] = {"http:", "https:", "file:", "foo:", "mailto:", "//", "/", "\\",
                                ".", "..", "%2e", "a", "H", "1", "0x", "@", ":", "8080", "?",
                                "#", "[::1]", "[", "]", "%", "%41", " ", "\xc3\xbc", "C|", "\t", "/.//"};
  constexpr unsigned kPieces = sizeof(pieces) / sizeof(pieces[0]);
  // A fixed start makes each run produce the same inputs, so a failure can be repeated. The
  // unsigned 64-bit arithmetic below is meant to wrap.
  uint64_t seed = 0x9E3779B97F4A7C15u;
  int parsed = 0;
  for (int i = 0; i < 100000; ++i) {
    std::string input;
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    // The top four bits give 0 to 15, so an input has between 1 and 16 pieces.
    const auto count = static_cast<unsigned>(seed >> 60) + 1;
    for (unsigned k = 0; k < count; ++k) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      // The shift drops the low bits, which repeat with short periods in a generator of this kind
      // and would make the choice of pieces too regular.
      input += pieces[(seed >> 33) % kPieces];
    }
    Result<Url> url = parse_url(input);
    // Many of the inputs are invalid, and a rejection is a proper answer here; only accepted ones
    // are checked and counted.
    if (!url.ok()) continue;
    ++parsed;
    const std::string href = url->href();
    Result<Url> again = parse_url(href);
    ASSERT_TRUE(again.ok()) << input << " -> " << href << ": " << again.error();
    ASSERT_EQ(again->href(), href) << input;
    // Equal text alone is not enough. If a path starting with // were written without a guard
    // after the scheme, the second parse could take its beginning as a host and still print the
    // same href.
    ASSERT_EQ(again->host(), url->host()) << input;
    ASSERT_EQ(again->path(), url->path()) << input;
  }
  // Without this bound the loop would also pass if the parser rejected everything. It asks for
  // more than a tenth of the 100000 inputs to parse.
  EXPECT_GT(parsed, 10000);  // the generator must reach the parser's success paths
}

}  // namespace
}  // namespace ostrel::support
