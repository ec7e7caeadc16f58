#pragma once
// The one JSON reader and writer of the host.
//
// parse() is strict: a key given twice in any object, data after the value
// and nesting deeper than kMaxDepth are errors, never a crash. Every parse
// error ends in "at line L column C" (1-based line; the column counts the
// bytes of that line up to and including the offending one).
//
// Records are read from a parsed Value with json::Record and json::read_as
// (support/json_reader.hpp). A reader of whole texts (files, raw bodies) uses
// json::parse_with(text, reader): then the reader's type, range, missing-field
// and length errors also end in "at line L column C"; read from a Value alone
// they carry no position.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace ostrel::support::json {

// Keys keep their insertion order, so answers are written in the order built.
using Value = nlohmann::ordered_json;

// Arrays and objects may nest this deep; one level more is an error.
inline constexpr std::size_t kMaxDepth = 128;

Result<Value> parse(std::string_view text);

// No spaces, keys in insertion order.
std::string write_compact(const Value& value);
// Two-space indent, keys in insertion order, a final "\n".
std::string write_pretty(const Value& value);
// A copy with the keys of every object sorted by their bytes.
Value sort_keys(const Value& value);
// write_compact(sort_keys(value)).
std::string write_sorted_compact(const Value& value);

// Non-ASCII text is written as UTF-8, not as \u escapes. Bytes of a string
// that are not valid UTF-8 (only a Value built in code can hold them; parse()
// refuses them) are written as U+FFFD, so the writers never fail.

}  // namespace ostrel::support::json

#include "support/json_reader.hpp"  // IWYU pragma: export
