// The wire form of commands: origin decision, request reading, answers, scripts.

#include "shell/ipc_protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "testlib/peak_memory.hpp"

namespace ostrel::shell::ipc {
namespace {

// Checks a command's way across the wire without starting the application. A scheme request goes
// into read_request(), which gives either a Call with command, origin, page and payload, or a
// Refusal that already holds the response; answer_response() later turns a command's result into
// status, type and body. The origin tests compare against the string below. The payload tests read
// from a Source that counts the bytes it hands out, so limits are checked to the exact byte.
constexpr const char *kApp = "ostrel://localhost";

// Adds no Origin header by itself. A test that passes none therefore gets a call with a remote
// origin.
SchemeRequest post(std::string url, std::string body, Headers headers = {}) {
  SchemeRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body.assign(body.begin(), body.end());
  return r;
}

std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

// Compares names without regard to case and returns the first match, or null. The pointer leads
// into the response, so it is valid only while that response lives.
const std::string *header(const SchemeResponse &r, const std::string &name) {
  for (const auto &[n, v] : r.headers)
    if (iequals_ascii(n, name)) return &v;
  return nullptr;
}

TEST(IpcOrigin, OnlyTheExactAppOriginIsLocal) {
  struct Case {
    std::optional<std::string> header;
    bool local;
  };
  // The comparison is exact over the whole string: a trailing slash, upper case, a port or a
  // longer host name each make the origin remote.
  const Case cases[] = {
      {"ostrel://localhost", true},
      {std::nullopt, false},
      {"null", false},
      {"", false},
      {"ostrel://localhost/", false},
      {"OSTREL://localhost", false},
      {"ostrel://localhost.evil", false},
      {"ostrel://localhost:1", false},
      {"http://127.0.0.1:5273", false},
      {"veltan-preview://localhost", false},
  };
  for (const auto &c : cases) {
    // A null pointer means that the header was absent, which is remote just like an empty one.
    Origin o = classify_origin(c.header ? &*c.header : nullptr, kApp);
    EXPECT_EQ(o.is_local(), c.local) << c.header.value_or("<absent>");
    if (!c.local) {
      // The remote origin keeps the header text as it was sent, and an absent header is recorded
      // as an empty string.
      EXPECT_EQ(o.remote_url.value(), c.header.value_or(""));
    }
  }
}

TEST(IpcRequest, CommandNamesAreDecodedFromThePath) {
  // Percent escapes are decoded, so %3A and %7C become the colon and the bar of a facility
  // command. The query and the fragment are cut off before the name is taken.
  const std::pair<std::string, std::string> cases[] = {
      {"ipc://localhost/echo", "echo"},
      {"ipc://localhost/plugin%3Adialog%7Copen", "plugin:dialog|open"},
      {"ipc://localhost/plugin:dialog|open?x=1#frag", "plugin:dialog|open"},
      {"ipc://localhost/has%20space", "has space"},
  };
  for (const auto &[url, command] : cases) {
    auto read = read_request(post(url, "{}", {{"Origin", kApp}}), kApp);
    ASSERT_TRUE(std::holds_alternative<Call>(read)) << url;
    EXPECT_EQ(std::get<Call>(read).command, command);
  }
}

TEST(IpcRequest, PayloadIsJsonOrRawBytes) {
  auto json = read_request(post("ipc://localhost/c", R"({"b":1,"a":[true]})"), kApp);
  ASSERT_TRUE(std::holds_alternative<Call>(json));
  EXPECT_EQ(std::get<Json>(std::get<Call>(json).payload).dump(), R"({"b":1,"a":[true]})");

  // An empty body counts as an empty object, so a command without arguments needs no body.
  auto empty = read_request(post("ipc://localhost/c", ""), kApp);
  ASSERT_TRUE(std::holds_alternative<Call>(empty));
  EXPECT_EQ(std::get<Json>(std::get<Call>(empty).payload), Json::object());

  // The type is matched without regard to case or parameters. The body is deliberately broken
  // JSON: it would be refused if it were parsed, so getting it back unchanged shows that it was
  // taken as raw bytes.
  for (const char *type : {"application/octet-stream", "Application/Octet-Stream; charset=x"}) {
    auto raw = read_request(
        post("ipc://localhost/c", "{not json", {{"Content-Type", type}, {"X-Test", "1"}}), kApp);
    ASSERT_TRUE(std::holds_alternative<Call>(raw)) << type;
    const Call &call = std::get<Call>(raw);
    EXPECT_EQ(text(std::get<Bytes>(call.payload)), "{not json");
    ASSERT_NE(call.headers.find("x-test"), nullptr);
    EXPECT_FALSE(call.origin.is_local()) << "no Origin header is remote";
  }
}

TEST(IpcRequest, MalformedCallsAreAnsweredWithoutACommand) {
  struct Case {
    SchemeRequest request;
    int status;
    std::string error_prefix;
  };
  SchemeRequest get = post("ipc://localhost/c", "");
  get.method = "GET";
  // 200 nested arrays are well-formed JSON, so the refusal comes from the nesting depth and not
  // from the syntax.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  // A repeated key and text after the value are refused too. For JSON errors only the prefix is
  // compared, because the parser's own wording follows it.
  const Case cases[] = {
      {get, 405, "method GET is not allowed for commands"},
      {post("ipc://localhost/", "{}"), 400, "the request names no command"},
      {post("ipc://localhost", "{}"), 400, "the request names no command"},
      {post("ipc://localhost/c", "{\"a\":1,\"a\":2}"), 400, "the command body is not valid JSON: "},
      {post("ipc://localhost/c", "{} trailing"), 400, "the command body is not valid JSON: "},
      {post("ipc://localhost/c", deep), 400, "the command body is not valid JSON: "},
  };
  for (const auto &c : cases) {
    auto read = read_request(c.request, kApp);
    ASSERT_TRUE(std::holds_alternative<Refusal>(read)) << c.request.url;
    const auto &response = std::get<Refusal>(read).response;
    EXPECT_EQ(response.status, c.status);
    // Refusals carry this header as well; without it a browser would keep the error from the
    // calling page.
    ASSERT_NE(header(response, "Access-Control-Allow-Origin"), nullptr);
    auto error = Json::parse(text(response.body));
    ASSERT_TRUE(error.is_string());
    EXPECT_TRUE(error.get<std::string>().starts_with(c.error_prefix)) << error;
  }
}

TEST(IpcRequest, PreflightAllowsPostWithTheAskedHeaders) {
  struct Case {
    std::optional<std::string> asked;
    std::string allowed;
  };
  // The asked header list is echoed only when it is fit to be a header value. The one with a line
  // break would add a header line of its own, so it is replaced by the default, as is a missing
  // one.
  const Case cases[] = {
      {"content-type, x-test", "content-type, x-test"},
      {std::nullopt, "Content-Type"},
      {"content-type\r\nx-evil: 1", "Content-Type"},
  };
  for (const auto &c : cases) {
    SchemeRequest r = post("ipc://localhost/c", "");
    r.method = "OPTIONS";
    r.headers.add("Origin", "null");
    if (c.asked) r.headers.add("Access-Control-Request-Headers", *c.asked);
    auto read = read_request(r, kApp);
    // A preflight comes back as a Refusal although it succeeds with 204: the type means "answered
    // without running a command", not "failed".
    ASSERT_TRUE(std::holds_alternative<Refusal>(read));
    const auto &response = std::get<Refusal>(read).response;
    EXPECT_EQ(response.status, 204);
    EXPECT_EQ(*header(response, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(*header(response, "Access-Control-Allow-Methods"), "POST, OPTIONS");
    EXPECT_EQ(*header(response, "Access-Control-Allow-Headers"), c.allowed);
    EXPECT_TRUE(response.body.empty());
  }
}

TEST(IpcAnswer, StatusTypeAndBodyFollowTheAnswer) {
  auto ok = answer_response(Answer::ok(Json{{"z", 1}, {"a", "é"}}));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(*header(ok, "Content-Type"), "application/json");
  // The accented letter stays as UTF-8 and is not escaped, and z stays before a.
  EXPECT_EQ(text(ok.body), R"({"z":1,"a":"é"})");

  auto error = answer_response(Answer::error(Json{{"code", "limit"}}));
  // A command's error is told apart by the status 400; its body is JSON just like that of a
  // success.
  EXPECT_EQ(error.status, 400);
  EXPECT_EQ(*header(error, "Content-Type"), "application/json");
  EXPECT_EQ(text(error.body), R"({"code":"limit"})");

  // The values 0 and 255 would not survive handling as text, so they show that raw answers pass
  // through untouched.
  auto raw = answer_response(Answer::raw(Bytes{0, 255, 7}));
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(*header(raw, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(raw.body, (Bytes{0, 255, 7}));
  for (const auto *r : {&ok, &error, &raw})
    EXPECT_EQ(*header(*r, "Access-Control-Allow-Origin"), "*");
}

TEST(IpcScripts, ValuesAreWrittenAsJsonLiterals) {
  // The script first tests that the bridge object exists, so it does nothing in a page without
  // one. Quotes and line breaks inside values are escaped by the JSON writing, which keeps them
  // from ending the literal.
  EXPECT_EQ(
      callback_script("p\"1", 42, Json{{"event", "a\"b</script>"}, {"payload", {1, "\n"}}}),
      R"(window.__OSTREL_IPC__&&window.__OSTREL_IPC__.__callback("p\"1",42,{"event":"a\"b</script>","payload":[1,"\n"]});)");
}

TEST(IpcRequest, ThePageIsTheBridgesTokenWhenItIsWellFormed) {
  // Letters, digits, dash and underscore are accepted, up to 64 characters; 65 is one too many. A
  // token that does not fit leaves the page empty, but the call itself still goes through.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"0f3a9c", "0f3a9c"},       {"Ab-_9", "Ab-_9"},
      {std::nullopt, ""},         {"", ""},
      {"has space", ""},          {"q\"uote", ""},
      {std::string(65, 'a'), ""}, {std::string(64, 'a'), std::string(64, 'a')},
  };
  for (const auto &[token, page] : cases) {
    Headers headers{{"Origin", kApp}};
    if (token) headers.add("ostrel-page", *token);  // header names ignore case
    auto read = read_request(post("ipc://localhost/c", "{}", headers), kApp);
    ASSERT_TRUE(std::holds_alternative<Call>(read));
    EXPECT_EQ(std::get<Call>(read).page, page) << token.value_or("<absent>");
  }
}

TEST(IpcPages, RelativePagesLiveUnderTheAppOrigin) {
  // A leading slash is not doubled, an empty page gives the root, and an absolute URL is left as
  // it is.
  const std::pair<std::string, std::string> cases[] = {
      {"index.html", "ostrel://localhost/index.html"},
      {"/deep/page.html", "ostrel://localhost/deep/page.html"},
      {"", "ostrel://localhost/"},
      {"http://127.0.0.1:9/r.html", "http://127.0.0.1:9/r.html"},
  };
  for (const auto &[url, expected] : cases) EXPECT_EQ(page_url("ostrel", url), expected);
  EXPECT_EQ(app_origin("ostrel"), kApp);
}

// A body without end, or one of `size` bytes: `start`, then `pattern` over
// and over, counting what it has given.
struct Source {
  std::string start;
  std::string pattern;
  // The default is the largest possible size, so in practice the body has no end.
  std::size_t size = std::numeric_limits<std::size_t>::max();
  std::size_t given = 0;

  // Computes the byte from its position, so even an endless body takes no memory. With the start
  // {"bytes":[ of 10 characters and the pattern "1,", index 10 gives 1, index 11 a comma and index
  // 12 a 1 again. The pattern must not be empty, since its size is the divisor.
  char at(std::size_t i) const {
    return i < start.size() ? start[i] : pattern[(i - start.size()) % pattern.size()];
  }
  support::json::ReadSome reader() {
    // The reader holds a pointer to this Source, so the Source must outlive it and stay where it
    // is.
    return [this](char *buffer, std::size_t n) -> Result<std::size_t> {
      // given does not pass size, so the subtraction cannot wrap. Once both are equal the reader
      // returns 0, which marks the end of the body.
      n = std::min(n, size - given);
      for (std::size_t i = 0; i < n; ++i) buffer[i] = at(given + i);
      given += n;
      return n;
    };
  }
};

constexpr support::json::ParseOptions kCompact{.compact_byte_arrays = true, .arguments_key = {}};

// The first byte past the limit ends the reading: nothing after it is read,
// whatever the body is.
TEST(IpcPayload, RefusedAtTheFirstBytePastTheLimit) {
  constexpr std::size_t kLimit = 100000;
  struct Case {
    BodyKind kind;
    Source body;
    support::json::ParseOptions options;
  };
  // Each body could go on without an error of its own: blanks, an unclosed string, a byte array,
  // nested arrays, raw bytes. The limit is thus what stops each of them, whichever part of the
  // reader is at work. The array is not const because reading advances the counters.
  Case cases[] = {
      {BodyKind::json, {"", " \n"}, {}},
      {BodyKind::json, {"{\"text\":\"", "abcdefgh"}, {}},
      {BodyKind::json, {"{\"bytes\":[", "1,"}, kCompact},
      {BodyKind::json, {"[", "[1],"}, kCompact},
      {BodyKind::bytes, {"", "xyz"}, {}},
  };
  for (auto &c : cases) {
    auto payload = read_payload(c.kind, c.body.reader(), kLimit, c.options);
    ASSERT_FALSE(payload.ok()) << c.body.start << c.body.pattern;
    EXPECT_EQ(payload.error(), "the request body is too large") << c.body.start << c.body.pattern;
    // One byte past the limit must be taken to know that the body is too long; here that makes
    // 100001, and nothing beyond it.
    EXPECT_EQ(c.body.given, kLimit + 1) << c.body.start << c.body.pattern;
  }
}

TEST(IpcPayload, ABodyOfTheLimitIsRead) {
  constexpr std::size_t kLimit = 100000;
  Source raw{"", "ab", kLimit};
  auto bytes = read_payload(BodyKind::bytes, raw.reader(), kLimit, {});
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  ASSERT_EQ(std::get<Bytes>(*bytes).size(), kLimit);
  // The pattern alternates a and b from index 0, so the odd last index, 99999, holds a b.
  EXPECT_EQ(std::get<Bytes>(*bytes)[kLimit - 1], 'b');

  // The value takes 11 bytes and blanks fill the remaining 99989. They count towards the limit but
  // do not spoil the JSON.
  Source text{R"({"a":[1,2]})", " ", kLimit};
  auto json = read_payload(BodyKind::json, text.reader(), kLimit, {});
  ASSERT_TRUE(json.ok()) << json.error();
  EXPECT_EQ(std::get<Json>(*json), Json::parse(R"({"a":[1,2]})"));
}

// Counting a body over the limit keeps nothing of it: the memory stays flat
// however long the body is.
TEST(IpcPayload, AnOverLimitBodyIsCountedWithFlatMemory) {
  Source endless{"", "0123456789"};
  // The peak has to be reset before the baseline is taken, or memory used by earlier tests could
  // show up as growth.
  testlib::reset_peak_memory();
  const std::size_t before = testlib::resident_bytes();
  auto checked = check_body_size(endless.reader(), kMaxBodyBytes);
  const std::size_t peak = testlib::peak_resident_bytes();
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), "the request body is too large");
  EXPECT_EQ(endless.given, kMaxBodyBytes + 1);
  if (testlib::memory_is_measurable()) {
    // The allowance is 16 MiB, and it is checked only where the platform can measure memory; the
    // byte count above is checked everywhere.
    EXPECT_LT(peak - before, 16u << 20);
  }

  // A body of exactly the limit passes, so the limit itself is inclusive.
  Source fits{"", "0123456789", kMaxBodyBytes};
  EXPECT_TRUE(check_body_size(fits.reader(), kMaxBodyBytes).ok());
}

// A failure of the body's own is the call's refusal as it is; only the
// JSON's own errors are said to be JSON errors.
TEST(IpcPayload, TheBodysOwnFailureIsNotAJsonError) {
  for (BodyKind kind : {BodyKind::json, BodyKind::bytes}) {
    int calls = 0;
    auto read = [&](char *buffer, std::size_t) -> Result<std::size_t> {
      // The first call gives one byte and the next one fails, so the error strikes in the middle
      // of a body. For JSON the lone brace is also incomplete, yet the read error must win and
      // come back without the JSON prefix.
      if (calls++ == 0) {
        buffer[0] = '{';
        return std::size_t{1};
      }
      return fail("cannot read the request body: gone");
    };
    auto payload = read_payload(kind, read, kMaxBodyBytes, {});
    ASSERT_FALSE(payload.ok());
    EXPECT_EQ(payload.error(), "cannot read the request body: gone");
  }
}

// Byte arrays among the arguments are read straight into bytes when asked.
TEST(IpcPayload, ByteArraysOfTheArgumentsInTheCompactForm) {
  // All values of "bytes" fit into a byte, so that array can become binary. The 300 in "sizes"
  // does not, so it stays an ordinary array under the same options.
  const std::string body = R"({"suggestedName":"a.bin","bytes":[104,105,10],"sizes":[300]})";
  auto compact = read_request(post("ipc://localhost/save_drive_file", body), kApp,
                              kCompact);
  ASSERT_TRUE(std::holds_alternative<Call>(compact));
  const Json &args = std::get<Json>(std::get<Call>(compact).payload);
  ASSERT_TRUE(args["bytes"].is_binary());
  EXPECT_EQ(args["bytes"].get_binary(), (std::vector<std::uint8_t>{104, 105, 10}));
  EXPECT_TRUE(args["sizes"].is_array());

  // The same body without the option keeps "bytes" as a normal array, so the compact form appears
  // only for callers that ask for it.
  auto general = read_request(post("ipc://localhost/save_drive_file", body), kApp);
  ASSERT_TRUE(std::holds_alternative<Call>(general));
  EXPECT_TRUE(std::get<Json>(std::get<Call>(general).payload)["bytes"].is_array());
}

}  // namespace
}  // namespace ostrel::shell::ipc
