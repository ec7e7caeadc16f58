#pragma once
// A JSON tree that remembers where each value, and each object key, ends in
// the source text, so that record readers can name the line and column of a
// wrong type, a repeated key or a missing key.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace ostrel::build_variant::detail {

struct Node {
  enum class Kind { Null, Boolean, Integer, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;         // a string's value, or a number's text
  std::size_t end = 0;      // bytes of the source read when the value was complete
  std::vector<Node> items;  // array elements, or object values (parallel to keys)
  std::vector<std::pair<std::string, std::size_t>> keys;  // object keys with their end
};

// Deeper input than this is refused instead of being built.
inline constexpr std::size_t kMaxNesting = 128;

// Reads one JSON value followed by nothing but whitespace. Errors name the
// problem and end with " at line L column C".
Result<Node> read_positioned(std::string_view text);

// "line L column C" of the last byte of text[0, consumed).
std::string position_text(std::string_view text, std::size_t consumed);

}  // namespace ostrel::build_variant::detail
