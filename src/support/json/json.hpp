#pragma once
// The one JSON reader and writer of the host.
//
// parse() is strict: a key given twice in any object, data after the value
// and nesting deeper than kMaxDepth are errors, never a crash. Every parse
// error ends in "at line L column C" (1-based line; the column counts the
// bytes of that line up to and including the offending one).
//
// Records are read from a parsed Value with json::Record and json::read_as
// (support/json/reader.hpp). A reader of whole texts (files, raw bodies) uses
// json::parse_with(text, reader): then the reader's type, range, missing-field
// and length errors also end in "at line L column C"; read from a Value alone
// they carry no position.

#include <cstddef>
#include <functional>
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

struct ParseOptions {
  // Arrays of byte values (integers 0..255, at least one) that are members of
  // the arguments object are kept as one binary value instead of a value per
  // byte. The readers of json_reader take such a value as the array it stands
  // for, with the same results and errors; a Value read whole is expanded.
  bool compact_byte_arrays = false;
  // The arguments object: the top-level object, or the object under this key
  // of the top-level object.
  std::string_view arguments_key;
};

Result<Value> parse(std::string_view text, const ParseOptions& options);

// Fills `buffer` with up to `size` bytes of a text and answers how many, 0 at
// its end; a failure ends the parse with that failure's text.
using ReadSome = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// parse() of a text pulled from `read` as the lexer needs it: the same values
// and the same errors, without the whole text in memory at once.
Result<Value> parse_stream(const ReadSome& read, const ParseOptions& options = {});

// A binary value of the compact form as the general array it stands for;
// any other value as it is.
Value expand_byte_array(const Value& value);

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

#include "support/json/reader.hpp"  // IWYU pragma: export
