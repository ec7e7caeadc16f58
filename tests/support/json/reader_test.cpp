/*
 * Checks how parsed values are turned into C++ types: single values through read_as, objects and
 * positional arrays through Record, and whole texts through parse_with, which adds a position to
 * the error. Each table row holds a JSON text and one expected string, which is either the
 * rendered result or the exact error. Rows for read_as and Record are read twice, from a plain
 * parse and from a parse with compact byte arrays, and both must give the same string. The sample
 * readers for Cli, Manifest and a wrapper show the order of calls a Record needs: the fields in
 * declared order, then finish().
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/json/json.hpp"
#include "support/printable.hpp"

namespace ostrel::support::json {
namespace {

// A bad fixture is recorded as a failure, but the test goes on with a null value. The ASSERT
// macros cannot be used here because they return without a value.
Value must_parse(std::string_view text) {
  auto v = parse(text);
  if (!v.ok()) ADD_FAILURE() << "fixture does not parse: " << v.error();
  return v.ok() ? *v : Value();
}

// "= <value>" on success, else the error: lets one table hold every type.
template <class T>
std::string outcome(const Value& v) {
  // The order of the branches matters. A string and a Value have begin() as well, so they are
  // handled before the general range branch, and a list of strings has to come first because
  // std::to_string takes no string. A bool would otherwise be printed as 1 or 0.
  auto r = read_as<T>(v);
  if (!r.ok()) return r.error();
  if constexpr (std::is_same_v<T, std::string>) return "= " + *r;
  else if constexpr (std::is_same_v<T, bool>) return *r ? "= true" : "= false";
  else if constexpr (std::is_same_v<T, Value>) return "= " + write_compact(*r);
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    std::string out = "=";
    for (const auto& item : *r) out += " " + item;
    return out;
  } else if constexpr (requires { r->begin(); }) {
    std::string out = "=";
    // std::to_string widens the element to an integer, so a byte of 255 appears as `255` and not
    // as a character. An empty range leaves just `=`.
    for (auto b : *r) out += " " + std::to_string(b);
    return out;
  } else return "= " + std::to_string(*r);
}

// Goes through array_of with an explicit element reader, the form used for records in a field, and
// renders like outcome() so that both fit the same table.
std::string u16_list(const Value& v) {
  auto r = array_of(&Reader<std::uint16_t>::read)(v);
  if (!r.ok()) return r.error();
  std::string out = "=";
  for (auto n : *r) out += " " + std::to_string(n);
  return out;
}

// The value as a command's argument read from a text with byte arrays in
// their compact form: a reader must not tell the difference.
Value as_compact_argument(std::string_view json) {
  // The wrapping object is needed because only direct members of the arguments object become
  // compact. `[0, 255]` comes back as binary, whereas `[1, 256]`, `[]` and scalars come back just
  // as a plain parse gives them.
  auto v = parse("{\"v\":" + std::string(json) + "}", ParseOptions{.compact_byte_arrays = true, .arguments_key = {}});
  if (!v.ok()) ADD_FAILURE() << "fixture does not parse: " << v.error();
  return v.ok() ? (*v)["v"] : Value();
}

// A plain function pointer hides the type being read, so one parameter type serves all of them.
// The name is there for the failure messages.
struct Getter {
  const char* name;
  std::string (*read)(const Value&);
};
const Getter kString{"string", &outcome<std::string>};
const Getter kBool{"bool", &outcome<bool>};
const Getter kU8{"u8", &outcome<std::uint8_t>};
const Getter kU16{"u16", &outcome<std::uint16_t>};
const Getter kU32{"u32", &outcome<std::uint32_t>};
const Getter kU64{"u64", &outcome<std::uint64_t>};
const Getter kI32{"i32", &outcome<std::int32_t>};
const Getter kI64{"i64", &outcome<std::int64_t>};
const Getter kBytes{"vector<u8>", &outcome<std::vector<std::uint8_t>>};
const Getter kAny{"any", &outcome<Value>};
const Getter kU16s{"vector<u16>", &outcome<std::vector<std::uint16_t>>};
const Getter kI8s{"vector<i8>", &outcome<std::vector<std::int8_t>>};
const Getter kStrings{"vector<string>", &outcome<std::vector<std::string>>};
const Getter kU16List{"array_of(u16)", &u16_list};

// One text read as one type, with the exact string that outcome() or u16_list() must return.
struct TypedCase {
  Getter getter;
  const char* json;
  std::string expected;
};

void PrintTo(const TypedCase& c, std::ostream* os) {
  *os << c.getter.name << " " << testing_names::printable(c.json);
}

class ReadAsTest : public testing::TestWithParam<TypedCase> {};

// The same expectation is used twice. If the second line alone fails, the reader treats a compact
// byte array differently from a general one.
TEST_P(ReadAsTest, AcceptsOrRefuses) {
  const auto& c = GetParam();
  EXPECT_EQ(c.getter.read(must_parse(c.json)), c.expected) << c.getter.name << " of " << c.json;
  EXPECT_EQ(c.getter.read(as_compact_argument(c.json)), c.expected)
      << c.getter.name << " of " << c.json << " in the compact form";
}

// Two kinds of refusal are kept apart. An integer outside the range is an invalid value, as with
// 256 for u8 or -1 for u16; anything that is not an integer is an invalid type. A number with a
// fraction or an exponent counts as floating point even when it is whole, so `1.0` is refused and
// `1e3` is reported as `1000.0`.
INSTANTIATE_TEST_SUITE_P(
    Unsigned, ReadAsTest,
    testing::Values(
        TypedCase{kU8, "255", "= 255"},
        TypedCase{kU8, "256", "invalid value: integer `256`, expected u8"},
        TypedCase{kU16, "0", "= 0"},
        TypedCase{kU16, "65535", "= 65535"},
        TypedCase{kU16, "65536", "invalid value: integer `65536`, expected u16"},
        TypedCase{kU16, "-1", "invalid value: integer `-1`, expected u16"},
        TypedCase{kU16, "\"abc\"", "invalid type: string \"abc\", expected u16"},
        TypedCase{kU16, "\"1\"", "invalid type: string \"1\", expected u16"},
        TypedCase{kU32, "4294967295", "= 4294967295"},
        TypedCase{kU32, "4294967296", "invalid value: integer `4294967296`, expected u32"},
        TypedCase{kU32, "1", "= 1"},
        TypedCase{kU32, "1.0", "invalid type: floating point `1.0`, expected u32"},
        TypedCase{kU32, "1.5", "invalid type: floating point `1.5`, expected u32"},
        TypedCase{kU32, "1e3", "invalid type: floating point `1000.0`, expected u32"},
        TypedCase{kU32, "true", "invalid type: boolean `true`, expected u32"},
        TypedCase{kU32, "null", "invalid type: null, expected u32"},
        TypedCase{kU64, "18446744073709551615", "= 18446744073709551615"},
        // Beyond u64 the number is a float, as with any JSON reader of 64-bit integers.
        TypedCase{kU64, "18446744073709551616",
                  "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        TypedCase{kU64, "-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64"}));

// The limits are tried on both sides: 2147483647 is the last i32 and 2147483648 the first refused.
// 9223372036854775808 is too large for i64 but still an integer, so it is an invalid value and not
// an invalid type.
INSTANTIATE_TEST_SUITE_P(
    Signed, ReadAsTest,
    testing::Values(
        TypedCase{kI32, "-2147483648", "= -2147483648"},
        TypedCase{kI32, "2147483647", "= 2147483647"},
        TypedCase{kI32, "2147483648", "invalid value: integer `2147483648`, expected i32"},
        TypedCase{kI32, "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
        TypedCase{kI32, "-1.5", "invalid type: floating point `-1.5`, expected i32"},
        TypedCase{kI64, "9223372036854775807", "= 9223372036854775807"},
        TypedCase{kI64, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
        TypedCase{kI64, "-9223372036854775808", "= -9223372036854775808"},
        TypedCase{kI64, "[]", "invalid type: sequence, expected i64"}));

// Several rows matter mainly in the compact form. `[1, 128]` holds byte values and turns binary,
// yet 128 must still be refused as an i8. `[1, 2]` read as a string must be called a sequence, and
// `[3, 4]` read as any value must be written as an array again.
INSTANTIATE_TEST_SUITE_P(
    Others, ReadAsTest,
    testing::Values(
        TypedCase{kString, "\"h\\u00e9\"", "= h\xc3\xa9"},
        TypedCase{kString, "null", "invalid type: null, expected a string"},
        TypedCase{kString, "7", "invalid type: integer `7`, expected a string"},
        TypedCase{kString, "{}", "invalid type: map, expected a string"},
        TypedCase{kBool, "false", "= false"},
        TypedCase{kBool, "\"true\"", "invalid type: string \"true\", expected a boolean"},
        TypedCase{kBool, "0", "invalid type: integer `0`, expected a boolean"},
        TypedCase{kBytes, "[0, 255]", "= 0 255"},
        TypedCase{kBytes, "[]", "="},
        TypedCase{kBytes, "{\"a\":1}", "invalid type: map, expected a sequence"},
        TypedCase{kBytes, "[1, 256]", "invalid value: integer `256`, expected u8"},
        TypedCase{kBytes, "[1, -1]", "invalid value: integer `-1`, expected u8"},
        TypedCase{kBytes, "[1, 2.0]", "invalid type: floating point `2.0`, expected u8"},
        TypedCase{kBytes, "[-0, 7]", "= 0 7"},
        // Arrays of byte values read as other types.
        TypedCase{kU16s, "[1, 255]", "= 1 255"},
        TypedCase{kI8s, "[1, 127]", "= 1 127"},
        TypedCase{kI8s, "[1, 128]", "invalid value: integer `128`, expected i8"},
        TypedCase{kU16List, "[0, 9]", "= 0 9"},
        TypedCase{kStrings, "[1]", "invalid type: integer `1`, expected a string"},
        TypedCase{kString, "[1, 2]", "invalid type: sequence, expected a string"},
        TypedCase{kU8, "[1]", "invalid type: sequence, expected u8"},
        TypedCase{kAny, "[3, 4]", "= [3,4]"},
        TypedCase{kAny, "{\"b\":[null]}", "= {\"b\":[null]}"},
        TypedCase{kAny, "null", "= null"},
        // Quotes and control characters of the offending string are escaped.
        TypedCase{kU8, R"("a\"b\n\u0001")", "invalid type: string \"a\\\"b\\n\\u{1}\", expected u8"},
        TypedCase{kU8, "0.0001", "invalid type: floating point `0.0001`, expected u8"},
        TypedCase{kU8, "1e-7", "invalid type: floating point `1e-7`, expected u8"},
        TypedCase{kU8, "123456.5", "invalid type: floating point `123456.5`, expected u8"}));

// A record with every kind of field, in this declared order.
struct Cli {
  std::string source;
  std::string shim_name;
};

// The optional fields cover a scalar, a record and a list of records. `tools` has no optional of
// its own because an absent list is read as an empty one.
struct Manifest {
  std::uint8_t schema_version = 0;
  std::string entrypoint;
  std::optional<std::uint16_t> port;
  std::optional<Cli> cli;
  std::vector<Cli> tools;
};

Result<Cli> read_cli(const Value& v) {
  // The 2 is the number of fields and appears in the error for a short array, as in `expected
  // struct Cli with 2 elements`. It has to match the number of reads that follow.
  Record r(v, "Cli", 2);
  // OSTREL_TRY leaves the function with the error as soon as a read fails, so the first bad field
  // in this order is the one reported. An array carries no names, so for `["s","n"]` the order of
  // these calls alone decides which element is which field.
  auto source = OSTREL_TRY(r.required<std::string>("source"));
  auto shim_name = OSTREL_TRY(r.required<std::string>("shimName"));
  // Comes after the last read, since the record learns its field names from the reads. Called
  // without an argument it lets unknown keys pass.
  OSTREL_TRY(r.finish());
  return Cli{source, shim_name};
}

Result<Manifest> read_manifest(const Value& v) {
  Record r(v, "Manifest", 5);
  Manifest m;
  // The order of the five reads is the positional layout: in `[1,"e",80]` the 80 becomes the port
  // because the port is asked for third. Moving a line changes the meaning of arrays, and also
  // which error comes first.
  m.schema_version = OSTREL_TRY(r.required<std::uint8_t>("schemaVersion"));
  m.entrypoint = OSTREL_TRY(r.required<std::string>("entrypoint"));
  m.port = OSTREL_TRY(r.optional<std::uint16_t>("port"));
  // Takes a reader function for the nested record. A missing or null `cli` gives an empty optional
  // without an error, but a present one must be complete.
  m.cli = OSTREL_TRY(r.optional("cli", read_cli));
  // Joins the absent and the null case with the empty list, so `"tools":null` ends up as no tools.
  m.tools = OSTREL_TRY(r.optional("tools", array_of(read_cli))).value_or(std::vector<Cli>{});
  OSTREL_TRY(r.finish());
  return m;
}

// A dash stands for an absent optional, so it cannot be mistaken for a value of 0. The tools
// appear only by their number: a full manifest becomes `1 e port=8080 cli=s/n tools=1`.
std::string summary(const Result<Manifest>& r) {
  if (!r.ok()) return r.error();
  std::string out = std::to_string(r->schema_version) + " " + r->entrypoint;
  out += " port=" + (r->port ? std::to_string(*r->port) : std::string("-"));
  out += " cli=" + (r->cli ? r->cli->source + "/" + r->cli->shim_name : std::string("-"));
  out += " tools=" + std::to_string(r->tools.size());
  return out;
}

// Shared by the tables for Record and for parse_with; `expected` is what summary() returns, be it
// the fields or the error.
struct RecordCase {
  const char* json;
  std::string expected;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << testing_names::printable(c.json); }

class RecordTest : public testing::TestWithParam<RecordCase> {};

// The compact reading reaches records written as arrays of small numbers. `[1,2]` turns binary
// there, and the record must still take 1 as the schema version and refuse 2 as the entrypoint.
TEST_P(RecordTest, Reads) {
  EXPECT_EQ(summary(read_manifest(must_parse(GetParam().json))), GetParam().expected) << GetParam().json;
  EXPECT_EQ(summary(read_manifest(as_compact_argument(GetParam().json))), GetParam().expected)
      << GetParam().json << " in the compact form";
}

// Null means absent for an optional field, but for a required one it is a wrong type:
// `"entrypoint":null` is not reported as missing. Unknown keys are skipped whatever they hold.
// `"tools":[["a"]]` shows that an element may itself be positional, and is then held to its own
// length.
INSTANTIATE_TEST_SUITE_P(
    Objects, RecordTest,
    testing::Values(
        RecordCase{R"({"schemaVersion":1,"entrypoint":"bin/x"})", "1 bin/x port=- cli=- tools=0"},
        RecordCase{R"({"entrypoint":"e","schemaVersion":1,"port":8080,"cli":{"source":"s","shimName":"n"},
                      "tools":[{"source":"a","shimName":"b"}]})",
                   "1 e port=8080 cli=s/n tools=1"},
        RecordCase{R"({"schemaVersion":1,"entrypoint":"e","port":null,"cli":null,"tools":null})",
                   "1 e port=- cli=- tools=0"},
        RecordCase{R"({"schemaVersion":1,"entrypoint":"e","extra":{"deep":[1]},"x":null})",
                   "1 e port=- cli=- tools=0"},
        RecordCase{R"({"entrypoint":"e"})", "missing field `schemaVersion`"},
        RecordCase{R"({"schemaVersion":1,"entrypoint":null})", "invalid type: null, expected a string"},
        RecordCase{R"({"schemaVersion":1,"entrypoint":"e","port":65536})",
                   "invalid value: integer `65536`, expected u16"},
        RecordCase{R"({"schemaVersion":1,"entrypoint":"e","cli":{"source":"s"}})", "missing field `shimName`"},
        RecordCase{R"({"schemaVersion":1,"entrypoint":"e","cli":"s"})",
                   "invalid type: string \"s\", expected struct Cli"},
        RecordCase{R"({"schemaVersion":1,"entrypoint":"e","tools":{}})", "invalid type: map, expected a sequence"},
        RecordCase{R"({"schemaVersion":1,"entrypoint":"e","tools":[["a"]]})",
                   "invalid length 1, expected struct Cli with 2 elements"},
        RecordCase{R"("manifest")", "invalid type: string \"manifest\", expected struct Manifest"},
        RecordCase{"null", "invalid type: null, expected struct Manifest"}));

// A required position that is not there makes the array too short, so `[1]` fails at the
// entrypoint and reports the length it has and the 5 fields declared. Optional positions at the
// end may be missing, while a sixth element is an error, unlike an unknown key in an object.
// Objects and arrays can be mixed inside `tools`.
INSTANTIATE_TEST_SUITE_P(
    Positional, RecordTest,
    testing::Values(
        RecordCase{R"([1,"e",80,["s","n"],[["a","b"],{"source":"c","shimName":"d"}]])", "1 e port=80 cli=s/n tools=2"},
        // Trailing optional positions may be left off; null counts as absent.
        RecordCase{R"([1,"e"])", "1 e port=- cli=- tools=0"},
        RecordCase{R"([1,"e",null,null])", "1 e port=- cli=- tools=0"},
        RecordCase{R"([1])", "invalid length 1, expected struct Manifest with 5 elements"},
        RecordCase{R"([])", "invalid length 0, expected struct Manifest with 5 elements"},
        RecordCase{R"([1,"e",null,null,[],"x"])", "invalid length 6, expected fewer elements in array"},
        RecordCase{R"([1,"e",null,["s"]])", "invalid length 1, expected struct Cli with 2 elements"},
        RecordCase{R"([1,2])", "invalid type: integer `2`, expected a string"}));

TEST(RecordRefuseUnknownTest, NamesTheKnownFields) {
  struct Case {
    const char* json;
    std::size_t fields;
    std::string expected;
  };
  // The same key is tried with one, two and three known fields because the wording changes: a
  // single name, two joined by `or`, and a list after `one of`. The last case is an array, which
  // has no keys that could be unknown.
  const Case cases[] = {
      {R"({"mode":"x","url":"u"})", 2, ""},
      {R"({"mode":"x","port":1})", 2, "unknown field `port`, expected `mode` or `url`"},
      {R"({"x":1})", 1, "unknown field `x`, expected `mode`"},
      {R"({"x":1})", 3, "unknown field `x`, expected one of `mode`, `url`, `tag`"},
      {R"(["x","u"])", 2, ""},
  };
  for (const auto& c : cases) {
    const Value v = must_parse(c.json);
    Record r(v, "Settings", c.fields);
    ASSERT_TRUE(r.optional<std::string>("mode").ok()) << c.json;
    // Asks for exactly as many fields as the record was declared with. A field that is not asked
    // for would be missing from the names in the message.
    if (c.fields >= 2) {
      ASSERT_TRUE(r.optional<std::string>("url").ok());
    }
    if (c.fields >= 3) {
      ASSERT_TRUE(r.optional<std::string>("tag").ok());
    }
    // The refusal lists the fields asked for above, in that order, so finish() has to come after
    // them.
    EXPECT_EQ(r.finish(Unknown::refuse).error(), c.expected) << c.json;
    // The same record is finished again without the refusal, and the unknown key is no longer an
    // error.
    EXPECT_TRUE(r.finish().ok()) << c.json;
  }
}

// Null counts as absent even when the field is read as a plain Value, which could have held it. A
// present object is handed over whole, with its keys in the order of the text.
TEST(RecordTest, AnyValueFieldKeepsTheValue) {
  Value v = must_parse(R"({"details":{"b":1,"a":[true]},"none":null})");
  Record r(v, "Payload", 2);
  auto details = r.optional<Value>("details");
  auto none = r.optional<Value>("none");
  ASSERT_TRUE(details.ok() && none.ok());
  ASSERT_TRUE(details->has_value());
  // One star for the Result and one for the optional inside it.
  EXPECT_EQ(write_compact(**details), R"({"b":1,"a":[true]})");
  EXPECT_FALSE(none->has_value());
}

// Has its own fixture because these rows expect a position in the error, which the Record rows do
// not have.
class ParseWithTest : public testing::TestWithParam<RecordCase> {};

// parse_with does the parsing itself, so there is no fixture to check first: syntax errors and
// reader errors arrive through the same result.
TEST_P(ParseWithTest, ErrorsCarryTheirPosition) {
  EXPECT_EQ(summary(parse_with(GetParam().json, read_manifest)), GetParam().expected);
}

// The position depends on when the fault is known. A missing field shows at the closing brace of
// the record that lacks it: for `shimName` that is column 56, the end of the inner object, not of
// the whole text. A wrong scalar is reported at its last character, so `"80"` in columns 44 to 47
// gives 47, and a container of the wrong kind at its opening bracket.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseWithTest,
    testing::Values(
        RecordCase{" [1, \"e\"] \n", "1 e port=- cli=- tools=0"},
        RecordCase{R"({"schemaVersion":1,"entrypoint":"e"} x)", "trailing characters at line 1 column 38"},
        // After the closing brace for what the whole record shows.
        RecordCase{R"({"schemaVersion":1})", "missing field `entrypoint` at line 1 column 19"},
        RecordCase{R"({"schemaVersion":1,"entrypoint":"e","cli":{"source":"s"}})",
                   "missing field `shimName` at line 1 column 56"},
        RecordCase{"[1]", "invalid length 1, expected struct Manifest with 5 elements at line 1 column 3"},
        RecordCase{"[1,\"e\",null,null,[],0]", "invalid length 6, expected fewer elements in array at line 1 column 22"},
        // After a scalar, or after the opening bracket of a container.
        RecordCase{"{\n  \"schemaVersion\": 1,\n  \"entrypoint\": \"e\",\n  \"port\": 70000\n}\n",
                   "invalid value: integer `70000`, expected u16 at line 4 column 15"},
        RecordCase{R"({"schemaVersion":1,"entrypoint":"e","port":"80"})",
                   "invalid type: string \"80\", expected u16 at line 1 column 47"},
        RecordCase{R"({"schemaVersion":1,"entrypoint":"e","cli":[1,2]})",
                   "invalid type: integer `1`, expected a string at line 1 column 44"},
        RecordCase{R"({"schemaVersion":1,"entrypoint":"e","tools":{"a":1}})",
                   "invalid type: map, expected a sequence at line 1 column 45"},
        RecordCase{R"( "x")", "invalid type: string \"x\", expected struct Manifest at line 1 column 4"}));

// A field that holds JSON text of its own: its errors point into that text,
// and errors after it point into the outer text again.
Result<std::pair<Cli, std::uint16_t>> read_wrapper(const Value& v) {
  Record r(v, "Wrapper", 2);
  auto inner = OSTREL_TRY(r.required<std::string>("inner"));
  // Runs a second parse_with while the outer one is still reading. An error from here already
  // carries its position in the inner text and must pass through the outer call without getting
  // another.
  auto cli = OSTREL_TRY(parse_with(inner, read_cli));
  // Read after the inner text on purpose: an error here shows whether the outer positions are in
  // force again.
  auto port = OSTREL_TRY(r.required<std::uint16_t>("port"));
  return std::pair{cli, port};
}

TEST(ParseWithTest, NestedTextsKeepTheirOwnPositions) {
  // The inner text is `{"source":1}` once its escapes are resolved, and the 1 is its 11th
  // character. Counting in the outer text would give a larger column.
  EXPECT_EQ(parse_with(R"({"inner":"{\"source\":1}","port":1})", read_wrapper).error(),
            "invalid type: integer `1`, expected a string at line 1 column 11");
  // The inner text is a valid positional record, so the fault is the outer port: `-1` fills
  // columns 33 and 34, counted with the backslashes of the outer text.
  EXPECT_EQ(parse_with(R"({"inner":"[\"s\",\"n\"]","port":-1})", read_wrapper).error(),
            "invalid value: integer `-1`, expected u16 at line 1 column 34");
  // The same value read outside parse_with has no position to give.
  auto v = parse(R"({"inner":"[\"s\",\"n\"]","port":-1})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(read_wrapper(*v).error(), "invalid value: integer `-1`, expected u16");
}

}  // namespace
}  // namespace ostrel::support::json
