/*
 * Pins down what the JSON parser refuses, with the exact message and position, and what it
 * accepts. Refusals are pairs of input and error text that run through one parameterised test,
 * grouped into duplicate keys, trailing text, syntax and nesting depth. The tests after them parse
 * valid input and inspect the resulting value: depth, key order, number kinds and keys shared
 * between separate objects. Small builders produce the inputs that are too long to spell out.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/json.hpp"
#include "support/printable.hpp"

namespace ostrel::support::json {
namespace {

// A depth of 3 gives [[[]]], so the innermost array is empty and the others hold one element.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Leaves what it opens unclosed: the text {"a": repeated twice gives {"a":{"a": with no value or
// closing brace.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// {"k0":0,...,"k<n-1>":0,"<last>":0}
std::string many_keys(std::size_t n, std::string_view last) {
  // The position of the last key follows from the lengths. For n = 40 the brace takes 1 column, k0
  // to k9 take 7 each and k10 to k39 take 8 each, 311 in all, so a final "k0" fills columns 312 to
  // 315.
  std::string out = "{";
  for (std::size_t i = 0; i < n; ++i) out += "\"k" + std::to_string(i) + "\":0,";
  return out + "\"" + std::string(last) + "\":0}";
}

// One refused input and the whole message expected for it, position included.
struct ParseError {
  std::string text;
  std::string error;
};

// GoogleTest finds this overload through the namespace of ParseError, so it has to stay beside the
// type. It keeps control bytes and inputs of 100000 characters out of the test output.
void PrintTo(const ParseError& c, std::ostream* os) {
  *os << testing_names::printable(c.text);
}

class ParseErrorTest : public testing::TestWithParam<ParseError> {};

// The value is written out only when the parse unexpectedly succeeds, which is when there is one
// to show.
TEST_P(ParseErrorTest, RefusesWithPositionedText) {
  auto result = parse(GetParam().text);
  ASSERT_FALSE(result.ok()) << write_compact(*result);
  EXPECT_EQ(result.error(), GetParam().error);
}

// The position is that of the closing quote of the repeated key, where the key is complete. In the
// first case the second "a" fills columns 8 to 10, hence column 10. Keys are compared within their
// own object, at whatever level it sits.
INSTANTIATE_TEST_SUITE_P(
    Duplicates, ParseErrorTest,
    testing::Values(
        ParseError{R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
        ParseError{R"({"a":1,"b":{"c":true,"c":null}})", "duplicate field `c` at line 1 column 24"},
        ParseError{"{\"x\":[{\"k\":1,\n  \"k\":2}]}", "duplicate field `k` at line 2 column 5"},
        // Keys differing only after an escape are still the same key.
        ParseError{R"({"ab":1,"a\u0062":2})", "duplicate field `ab` at line 1 column 17"},
        // Past the size where keys are kept in a set: the first and the last key.
        ParseError{many_keys(40, "k0"), "duplicate field `k0` at line 1 column 315"},
        ParseError{many_keys(40, "k39"), "duplicate field `k39` at line 1 column 316"}));

INSTANTIATE_TEST_SUITE_P(
    Trailing, ParseErrorTest,
    testing::Values(ParseError{"{} x", "trailing characters at line 1 column 4"},
                    ParseError{"{}{}", "trailing characters at line 1 column 3"},
                    ParseError{"1 2", "trailing characters at line 1 column 3"},
                    ParseError{"12x", "trailing characters at line 1 column 3"},
                    ParseError{"true false", "trailing characters at line 1 column 6"},
                    ParseError{"{\"a\":1}\n\n  ]", "trailing characters at line 3 column 3"},
                    ParseError{"\"s\" \"t\"", "trailing characters at line 1 column 5"}));

// At the end of input the column is the number of characters read on the current line, so empty
// text reports column 0, and so does text ending in a newline. A trailing comma is reported at the
// bracket that follows it, and a number out of range at its last digit: 1e400 gives column 5.
// Comments and a leading byte order mark are refused as an unexpected first character.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ParseErrorTest,
    testing::Values(ParseError{"", "EOF while parsing a value at line 1 column 0"},
                    ParseError{"   ", "EOF while parsing a value at line 1 column 3"},
                    ParseError{"x", "expected value at line 1 column 1"},
                    ParseError{R"({"a")", "EOF while parsing an object at line 1 column 4"},
                    ParseError{R"({"a":)", "EOF while parsing a value at line 1 column 5"},
                    ParseError{R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
                    ParseError{"[1", "EOF while parsing a list at line 1 column 2"},
                    ParseError{"[\n1,\n2\n", "EOF while parsing a list at line 4 column 0"},
                    ParseError{R"("abc)", "EOF while parsing a string at line 1 column 4"},
                    ParseError{"tru", "EOF while parsing a value at line 1 column 3"},
                    ParseError{"[1,]", "trailing comma at line 1 column 4"},
                    ParseError{R"({"a":1,})", "trailing comma at line 1 column 8"},
                    ParseError{R"({"a" 1})", "expected `:` at line 1 column 6"},
                    ParseError{"{1:2}", "key must be a string at line 1 column 2"},
                    ParseError{"[1 2]", "expected `,` or `]` at line 1 column 4"},
                    ParseError{R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 10"},
                    ParseError{"[-]", "invalid number at line 1 column 3"},
                    ParseError{"1e400", "number out of range at line 1 column 5"},
                    ParseError{"[1, -1e400]", "number out of range at line 1 column 10"},
                    ParseError{R"({"a":2e308})", "number out of range at line 1 column 10"},
                    ParseError{"\"a\tb\"",
                               "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
                    ParseError{R"("\q")", "invalid escape at line 1 column 3"},
                    ParseError{R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
                    ParseError{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
                    ParseError{"/* c */ 1", "expected value at line 1 column 1"},
                    ParseError{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"}));

// The 129th open container is refused at its own bracket, so what follows does not change the
// answer: 100000 unclosed brackets report the limit, not the end of input. Arrays and objects
// count towards the same limit.
INSTANTIATE_TEST_SUITE_P(
    Depth, ParseErrorTest,
    testing::Values(ParseError{nested_arrays(129), "recursion limit exceeded at line 1 column 129"},
                    ParseError{nested_arrays(2000), "recursion limit exceeded at line 1 column 129"},
                    ParseError{std::string(100000, '['), "recursion limit exceeded at line 1 column 129"},
                    // 64 arrays, 64 objects, then the 129th container at column 64 + 64 * 5 + 1.
                    ParseError{std::string(64, '[') + repeat("{\"a\":", 65) + "1",
                               "recursion limit exceeded at line 1 column 385"}));

TEST(ParseTest, AcceptsNestingUpToTheLimit) {
  auto result = parse(nested_arrays(kMaxDepth));
  ASSERT_TRUE(result.ok()) << result.error();
  const Value* v = &*result;
  std::size_t depth = 0;
  while (v->is_array()) {
    // Counted before the emptiness check, so that the innermost array, which has no element to
    // step into, is included.
    ++depth;
    if (v->empty()) break;
    v = &(*v)[0];
  }
  EXPECT_EQ(depth, kMaxDepth);
}

TEST(ParseTest, KeepsKeyOrderAndValueKinds) {
  // The last number is 2^64 - 1, which fits neither a signed 64-bit integer nor, exactly, a
  // double. The spaces around the object are accepted and do not come back when it is written.
  auto result = parse(R"( {"z":1,"a":-2,"m":[1.5,"s",true,null,{}],"big":18446744073709551615} )");
  ASSERT_TRUE(result.ok()) << result.error();
  const Value& v = *result;
  std::vector<std::string> keys;
  for (const auto& [key, item] : v.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "big"}));
  EXPECT_TRUE(v["z"].is_number_unsigned());
  EXPECT_EQ(v["a"].get<std::int64_t>(), -2);
  EXPECT_TRUE(v["m"][0].is_number_float());
  EXPECT_EQ(v["big"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(write_compact(v), R"({"z":1,"a":-2,"m":[1.5,"s",true,null,{}],"big":18446744073709551615})");
}

// The 1000 numbered keys and the final one make 1001, and none may be mistaken for a repeat in an
// object this large.
TEST(ParseTest, LargeObjectWithDistinctKeys) {
  auto result = parse(many_keys(1000, "last"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 1001u);
  EXPECT_EQ(std::prev(result->end()).key(), "last");
}

// The key k occurs five times, each time in a different object, including an outer object and the
// ones nested in its own array.
TEST(ParseTest, SameKeyInSiblingObjectsIsNoDuplicate) {
  auto result = parse(R"({"a":{"k":1},"b":{"k":2},"k":[{"k":3},{"k":4}]})");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["k"][1]["k"], 4);
}

TEST(ParseTest, ScalarsAtTopLevel) {
  // Whitespace, including a newline, may stand on either side of a lone value.
  for (const auto* text : {"0", "-0", "1e5", "\"x\"", "true", "null", " 7 \n"}) {
    EXPECT_TRUE(parse(text).ok()) << text;
  }
}

}  // namespace
}  // namespace ostrel::support::json
