/*
 * Compares the compact, pretty and key-sorted JSON writers with exact expected text. One sample
 * value built in code feeds the layout tests, and a table of strings drives the escaping rules.
 * The last test adds the parser, so that written text must read back as an equal value.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/json/json.hpp"

namespace ostrel::support::json {
namespace {

Value sample() {
  Value v = Value::object();
  v["zeta"] = 1;
  v["alpha"] = Value::array({true, nullptr, -2, 1.5, "x"});
  v["mid"] = Value::object();
  v["mid"]["b"] = "2";
  v["mid"]["a"] = Value::array();
  v["empty"] = Value::object();
  return v;
}

TEST(WriteTest, CompactKeepsInsertionOrder) {
  EXPECT_EQ(write_compact(sample()),
            R"({"zeta":1,"alpha":[true,null,-2,1.5,"x"],"mid":{"b":"2","a":[]},"empty":{}})");
}

TEST(WriteTest, PrettyIndentsByTwoAndEndsWithNewline) {
  EXPECT_EQ(write_pretty(sample()),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": [\n"
            "    true,\n"
            "    null,\n"
            "    -2,\n"
            "    1.5,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"mid\": {\n"
            "    \"b\": \"2\",\n"
            "    \"a\": []\n"
            "  },\n"
            "  \"empty\": {}\n"
            "}\n");
}

// Byte order puts Zeta first, since Z is 0x5A and a is 0x61, and the key starting with 0xC3 last.
// The object inside the array is sorted too, giving B, a, y, while array elements keep their
// places.
TEST(WriteTest, SortedOrdersKeysByBytesAtEveryLevel) {
  Value v = sample();
  v["alpha"].push_back(Value::object({{"y", 1}, {"B", 2}, {"a", 3}}));
  v["\xc3\xa9"] = 0;  // non-ASCII sorts after ASCII
  v["Zeta"] = 0;
  EXPECT_EQ(write_sorted_compact(v),
            R"({"Zeta":0,"alpha":[true,null,-2,1.5,"x",{"B":2,"a":3,"y":1}],"empty":{},"mid":{"a":[],"b":"2"},"zeta":1,")"
            "\xc3\xa9\":0}");
  // The value given is left as it was.
  EXPECT_EQ(v.begin().key(), "zeta");
}

struct StringCase {
  std::string input;
  std::string written;
};

TEST(WriteTest, StringEscapes) {
  // The input with an embedded NUL needs its explicit length, as a plain literal would end at nul.
  // The slash and the byte 0x7F are written unescaped.
  const StringCase cases[] = {
      {"h\xc3\xa9llo \xe4\xb8\xad \xf0\x9f\x98\x80", "\"h\xc3\xa9llo \xe4\xb8\xad \xf0\x9f\x98\x80\""},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      // Invalid UTF-8 (only a Value built in code can hold it) becomes U+FFFD.
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    // The same escaping has to hold for a lone value, an array element and an object key.
    EXPECT_EQ(write_compact(Value(c.input)), c.written);
    EXPECT_EQ(write_pretty(Value::array({c.input})), "[\n  " + c.written + "\n]\n");
    EXPECT_EQ(write_sorted_compact(Value::object({{c.input, 1}})), "{" + c.written + ":1}");
  }
}

TEST(WriteTest, ParsedTextWritesBackUnchanged) {
  // The two bare integers are 2^64 - 1 and -2^63, the ends of the 64-bit ranges; a double would
  // round the first.
  for (const auto* text : {R"({"b":{"d":[1,2,{"e":null}],"c":"\u00e9"},"a":-0.25})", "[]", "\"\"",
                           "18446744073709551615", "-9223372036854775808"}) {
    auto v = parse(text);
    ASSERT_TRUE(v.ok()) << v.error();
    auto again = parse(write_compact(*v));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *v) << text;
  }
  auto v = parse(R"({"c":"\u00e9\ud83d\ude00"})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(write_compact(*v), "{\"c\":\"\xc3\xa9\xf0\x9f\x98\x80\"}");
}

}  // namespace
}  // namespace ostrel::support::json
