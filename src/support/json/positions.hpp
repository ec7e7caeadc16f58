#pragma once
// Positions of the values of a parsed text, so that errors found while
// reading records out of it can say where (parse_with uses this).

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace ostrel::support::json::detail {

using Value = nlohmann::ordered_json;

// Bytes consumed up to a value: `mark` where a reader first sees it (the end
// of a scalar, just after the '{' or '[' of a container), `end` after its last
// character.
struct Span {
  std::size_t mark = 0;
  std::size_t end = 0;
};

// parse() that also gives the spans of all values in document order.
Result<Value> parse_recording(std::string_view text, std::vector<Span>* spans);

// " at line L column C" after the first `consumed` bytes.
std::string position_text(std::string_view text, std::size_t consumed);

enum class At { mark, end };

// While a TextScope lives (on this thread), errors about its values carry
// their position. Scopes nest.
class TextScope {
 public:
  explicit TextScope(std::string_view text);
  ~TextScope();
  TextScope(const TextScope&) = delete;
  TextScope& operator=(const TextScope&) = delete;

  bool ok() const { return parsed_.ok(); }
  const std::string& error() const { return parsed_.error(); }
  const Value& value() const { return *parsed_; }

  // " at line L column C" for a value of any live scope, else "".
  static std::string position_of(const Value& v, At at);

 private:
  std::string_view text_;
  Result<Value> parsed_;
  std::unordered_map<const Value*, Span> spans_;
  const TextScope* outer_;
};

}  // namespace ostrel::support::json::detail
