/*
 * Checks parse() and parse_stream() from both sides: texts that must be refused with an exact
 * message and position, and texts that must give a particular value. The refusal tables feed one
 * parameterised test, which sends its text through readings() and so through whole, chunked and
 * compact parsing, expecting the same error from each. The single tests below look at what is
 * accepted: key order, number kinds, depth, and which arrays take the compact byte form. Texts are
 * built by small helpers where the length or depth matters, because the expected columns are
 * counted from them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/json/json.hpp"
#include "support/printable.hpp"

namespace ostrel::support::json {
namespace {

// The innermost array is empty, so a depth of 2 gives `[[]]` and a depth of 0 gives no text at
// all. Since the opening brackets come first and without gaps, the column of a bracket equals its
// depth.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// {"k0":0,...,"k<n-1>":0,"<last>":0}
std::string many_keys(std::size_t n, std::string_view last) {
  // Each generated member ends in a comma and the last key follows it, so the text stays valid
  // JSON for n = 0 too. Passing a `last` that is among the generated keys makes the duplicate:
  // with n = 2 and "k0" the keys are k0, k1, k0.
  std::string out = "{";
  for (std::size_t i = 0; i < n; ++i) out += "\"k" + std::to_string(i) + "\":0,";
  return out + "\"" + std::string(last) + "\":0}";
}

// A reader that hands the text out `step` bytes at a time.
ReadSome chunks_of(std::string_view text, std::size_t step) {
  // The closure keeps its own read position, hence `mutable`, and starts at the beginning of the
  // text, so each parse needs a fresh reader. It holds only a view: the characters must outlive
  // the parse.
  return [text, step, at = std::size_t{0}](char* buffer, std::size_t size) mutable
         -> Result<std::size_t> {
    // The smallest of three limits: the wanted chunk, the room in the buffer and what is left.
    // Once the text is used up this is 0, which is how the reader signals the end; a step of 0
    // would look like an empty text.
    const std::size_t n = std::min({step, size, text.size() - at});
    std::copy_n(text.data() + at, n, buffer);
    at += n;
    return n;
  };
}

// Without a key named, the arguments object is the top-level object itself, so its direct members
// are the ones that may become binary.
constexpr ParseOptions kCompact{.compact_byte_arrays = true, .arguments_key = {}};

// Every way of reading a text, each of which must give what parse() gives:
// whole, pulled byte by byte and in uneven chunks, and with byte arrays in
// their compact form (expanded again to compare).
std::vector<std::pair<std::string, Result<Value>>> readings(std::string_view text) {
  // Each result is paired with the name of its reading, so that a failed expectation tells which
  // way of reading went wrong.
  std::vector<std::pair<std::string, Result<Value>>> out;
  out.emplace_back("whole", parse(text));
  out.emplace_back("compact", parse(text, kCompact));
  // Small odd steps put the chunk borders inside literals, numbers, escapes and keys, where a
  // parser that expects a token in one piece would fail.
  for (std::size_t step : {1, 3, 7})
    out.emplace_back("pulled by " + std::to_string(step), parse_stream(chunks_of(text, step)));
  out.emplace_back("pulled by 2, compact", parse_stream(chunks_of(text, 2), kCompact));
  // A step this large leaves the size of the pieces to the buffer the parser offers, unless the
  // text ends sooner.
  out.emplace_back("pulled by 70000, compact", parse_stream(chunks_of(text, 70000), kCompact));
  for (auto& [how, result] : out) {
    // Refused texts have no value to expand, and values other than objects have no members that
    // could be compact. Expanding the direct members is enough, because arrays deeper down keep
    // their general form.
    if (!result || !result->is_object()) continue;
    // Replaces the members in place through references. It runs over the plain readings as well,
    // where expansion has to leave the members as they are.
    for (auto& [key, member] : result->items()) member = expand_byte_array(member);
  }
  return out;
}

// One refused text with the complete message. Columns count from 1 and point at the character that
// settles the error; at the end of the input they give the number of characters read on that line,
// which can be 0.
struct ParseError {
  std::string text;
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseError. Without it a failing parameter would be shown as the raw bytes of the struct.
void PrintTo(const ParseError& c, std::ostream* os) {
  *os << testing_names::printable(c.text);
}

class ParseErrorTest : public testing::TestWithParam<ParseError> {};

// Compares the full text, so a change of wording or of position breaks the tables as much as
// accepting the input would.
TEST_P(ParseErrorTest, RefusesWithPositionedText) {
  for (const auto& [how, result] : readings(GetParam().text)) {
    // The message dereferences the result, which is fine here: it is evaluated only when the
    // assertion fails, and then there is a value. The assertion also has to come before error() is
    // compared.
    ASSERT_FALSE(result.ok()) << how << ": " << write_compact(*result);
    EXPECT_EQ(result.error(), GetParam().error) << how;
  }
}

// The position is the closing quote of the second key, before its value is read. In the cases of
// 40 keys the brace takes 1 column, k0 to k9 take 7 each and k10 to k39 take 8 each, 311 together;
// the repeated `"k0"` then fills columns 312 to 315 and `"k39"` ends at 316.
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
                    ParseError{"\"s\" \"t\"", "trailing characters at line 1 column 5"},
                    // A number with a leading zero ends after the zero: the
                    // digits after it are the trailing characters.
                    ParseError{"01 ", "trailing characters at line 1 column 2"},
                    ParseError{"-0123 x", "trailing characters at line 1 column 3"},
                    // Whitespace longer than a chunk before the trailing characters.
                    ParseError{"1" + std::string(150000, ' ') + "x",
                               "trailing characters at line 1 column 150002"},
                    ParseError{"[]" + std::string(70000, '\n') + " \"a",
                               "trailing characters at line 70001 column 2"}));

// In the compact form too, an array of byte values is refused where and as
// a general array is.
INSTANTIATE_TEST_SUITE_P(
    ByteArrays, ParseErrorTest,
    testing::Values(ParseError{R"({"b":[1,2)", "EOF while parsing a list at line 1 column 9"},
                    ParseError{R"({"b":[1,2,)", "EOF while parsing a value at line 1 column 10"},
                    ParseError{R"({"b":[1,2,]})", "trailing comma at line 1 column 11"},
                    ParseError{R"({"b":[1 2]})", "expected `,` or `]` at line 1 column 9"},
                    ParseError{R"({"b":[1,-]})", "invalid number at line 1 column 10"},
                    ParseError{R"({"b":[1,1e400]})", "number out of range at line 1 column 13"},
                    ParseError{R"({"b":[1,2],"b":[3]})", "duplicate field `b` at line 1 column 14"},
                    ParseError{R"({"b":[1,[2,}]})", "expected value at line 1 column 12"},
                    ParseError{R"({"b":[1,{"k":1,"k":2}]})", "duplicate field `k` at line 1 column 18"},
                    ParseError{"{\"b\":[1," + nested_arrays(127) + "]}",
                               "recursion limit exceeded at line 1 column 135"},
                    ParseError{R"({"b":[255,256] x})", "expected `,` or `}` at line 1 column 16"}));

// A reader's failure ends the parse with the reader's own text, wherever the
// text was cut.
TEST(ParseStreamTest, AReadFailureIsThePartsError) {
  // The cuts fall before the first byte, after the opening brace, after the colon of the first
  // member and inside the array of byte values, so the failure meets the parser in different
  // states.
  for (std::size_t cut : {0, 1, 5, 9}) {
    const std::string text = R"({"a":[1,2,3],"b":"xyz"})";
    auto read = [&, at = std::size_t{0}](char* buffer, std::size_t size) mutable
        -> Result<std::size_t> {
      // The text is longer than the largest cut, so this failure always comes before the text runs
      // out. The expected error is this string with no line and column added.
      if (at >= cut) return fail("the body is too large");
      // One byte for each call, whatever room is offered, so the cut is exact to the byte.
      buffer[0] = text[at++];
      (void)size;
      return std::size_t{1};
    };
    auto result = parse_stream(read, kCompact);
    ASSERT_FALSE(result.ok()) << cut;
    EXPECT_EQ(result.error(), "the body is too large") << cut;
  }
}

// Only the members of the arguments object that are arrays of byte values
// take the compact form; what it holds is the bytes themselves.
TEST(ParseTest, CompactByteArraysAreMembersOfTheArguments) {
  // `-0` counts as the byte 0. A single element outside 0 to 255 or of another type keeps the
  // whole array general, and so does having no elements.
  const std::string text =
      R"({"bytes":[0,1,255,-0],"wide":[1,256],"mixed":[1,"a"],"empty":[],"nested":[[1]],)"
      R"("deep":{"b":[1,2]},"n":5})";
  auto result = parse(text, kCompact);
  ASSERT_TRUE(result.ok()) << result.error();
  const Value& v = *result;
  ASSERT_TRUE(v["bytes"].is_binary());
  EXPECT_EQ(v["bytes"].get_binary(), (std::vector<std::uint8_t>{0, 1, 255, 0}));
  for (const char* general : {"wide", "mixed", "empty", "nested"})
    EXPECT_TRUE(v[general].is_array()) << general;
  EXPECT_TRUE(v["deep"]["b"].is_array());
  // The arrays that stayed general must also keep the elements read before the one that ruled out
  // the compact form: in `[1,256]` the 1 comes first. The expected side is built with
  // Value::parse, independently of the parser under test.
  EXPECT_EQ(v["wide"], Value::parse("[1,256]"));
  EXPECT_EQ(v["mixed"], Value::parse(R"([1,"a"])"));
  EXPECT_EQ(v["nested"], Value::parse("[[1]]"));

  // A top-level array is not the arguments object.
  auto array = parse("[1,2]", kCompact);
  ASSERT_TRUE(array.ok());
  EXPECT_TRUE(array->is_array());

  // Under a key of the top-level object: only that object's members.
  const ParseOptions under_args{.compact_byte_arrays = true, .arguments_key = "args"};
  // Four arrays named `b` differ only in where they stand. Just the one directly inside `args`
  // turns binary; the ones beside `args`, in an object within it and in another member do not.
  auto line = parse(R"({"id":1,"b":[1],"args":{"b":[2,3],"o":{"b":[4]}},"more":{"b":[5]}})",
                    under_args);
  ASSERT_TRUE(line.ok()) << line.error();
  EXPECT_TRUE((*line)["b"].is_array());
  ASSERT_TRUE((*line)["args"]["b"].is_binary());
  EXPECT_EQ((*line)["args"]["b"].get_binary(), (std::vector<std::uint8_t>{2, 3}));
  EXPECT_TRUE((*line)["args"]["o"]["b"].is_array());
  EXPECT_TRUE((*line)["more"]["b"].is_array());
  // The named member exists but is an array, so it has no members that could be compact, and
  // neither do the objects inside it.
  auto not_an_object = parse(R"({"args":[{"b":[1]}]})", under_args);
  ASSERT_TRUE(not_an_object.ok());
  EXPECT_TRUE((*not_an_object)["args"][0]["b"].is_array());
}

// Large arrays cross many chunks; the bytes come through whole and in order.
TEST(ParseTest, ALargeByteArrayPulledInChunks) {
  std::string text = R"({"name":"f","bytes":[)";
  std::vector<std::uint8_t> expected;
  for (std::size_t i = 0; i < 300000; ++i) {
    // Multiplying by 7 and keeping the low byte runs through all 256 values before repeating, as 7
    // is odd: i = 37 gives 259, stored as 3. Lost or swapped bytes therefore show up in the
    // comparison, and the numbers vary between one and three digits.
    expected.push_back(static_cast<std::uint8_t>(i * 7));
    // The text grows to about 1.07 million characters, so pieces of 65536 bytes cut the array some
    // sixteen times.
    text += (i ? "," : "") + std::to_string(expected.back());
  }
  text += "]}";
  for (auto* result : {new Result<Value>(parse(text, kCompact)),
                       new Result<Value>(parse_stream(chunks_of(text, 65536), kCompact))}) {
    std::unique_ptr<Result<Value>> owned(result);
    ASSERT_TRUE(result->ok()) << result->error();
    // The first star gives the Result, the second the Value it holds.
    ASSERT_TRUE((**result)["bytes"].is_binary());
    EXPECT_EQ((**result)["bytes"].get_binary(), expected);
    EXPECT_EQ((**result)["name"], "f");
  }
}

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

// Objects and arrays count towards the same limit, and the error comes at the opening bracket that
// goes too deep. That is why 129, 2000 and 100000 brackets fail at the same column, the last of
// them although nothing is closed.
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
  // Walks down the first elements and counts the arrays. The innermost one is empty, so it is
  // counted before the loop leaves; taking its element 0 would be out of range.
  while (v->is_array()) {
    ++depth;
    if (v->empty()) break;
    v = &(*v)[0];
  }
  EXPECT_EQ(depth, kMaxDepth);
}

TEST(ParseTest, KeepsKeyOrderAndValueKinds) {
  // The keys are not in alphabetical order, so sorting them would be noticed. `big` is the largest
  // unsigned 64-bit number, which a detour through a double or a signed integer would change.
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

// The counterpart of the duplicate cases with many keys: 1000 generated keys and one more are all
// distinct, so none may be refused, and the last one read must still stand last.
TEST(ParseTest, LargeObjectWithDistinctKeys) {
  auto result = parse(many_keys(1000, "last"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), 1001u);
  EXPECT_EQ(std::prev(result->end()).key(), "last");
}

// Keys are compared within one object only. The outer `k` also matches keys inside its siblings
// and inside its own elements.
TEST(ParseTest, SameKeyInSiblingObjectsIsNoDuplicate) {
  auto result = parse(R"({"a":{"k":1},"b":{"k":2},"k":[{"k":3},{"k":4}]})");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["k"][1]["k"], 4);
}

TEST(ParseTest, ScalarsAtTopLevel) {
  for (const auto* text : {"0", "-0", "1e5", "\"x\"", "true", "null", " 7 \n"}) {
    EXPECT_TRUE(parse(text).ok()) << text;
  }
}

// Every reading of a text gives the same value as parse().
TEST(ParseTest, EveryReadingGivesTheSameValue) {
  const std::string texts[] = {
      "0", " 12 ", "-0", "1.5e3", "\"s\"", "true", "null", "[]", "{}",
      R"({"z":1,"a":[1,2,3],"b":[1,-1],"c":[0.5],"d":"x","e":{"f":[1]}})",
      R"({"bytes":[104,105,10],"suggestedName":"a.txt"})",
      "{\"k\":\"" + std::string(100000, 'a') + "\"}",
      "[" + std::string(50000, ' ') + "1]",
  };
  // parse() is checked first and serves as the reference. `[104,105,10]` turns binary in the
  // compact readings and is equal again only after readings() has expanded it, while `[1,-1]` and
  // `[0.5]` never change form.
  for (const auto& text : texts) {
    const auto expected = parse(text);
    ASSERT_TRUE(expected.ok()) << testing_names::printable(text) << ": " << expected.error();
    for (const auto& [how, result] : readings(text)) {
      ASSERT_TRUE(result.ok()) << how << " of " << testing_names::printable(text);
      EXPECT_EQ(*result, *expected) << how << " of " << testing_names::printable(text);
    }
  }
}

}  // namespace
}  // namespace ostrel::support::json
