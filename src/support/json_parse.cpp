// Strict parsing on nlohmann's SAX interface: we build the Value ourselves so
// that duplicate keys and the nesting limit stop the parse where they occur.

#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/json.hpp"
#include "support/json_positions.hpp"

namespace ostrel::support::json {

namespace detail {

std::string position_text(std::string_view text, std::size_t consumed) {
  if (consumed > text.size()) consumed = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(consumed - line_start);
}

}  // namespace detail

namespace {

using detail::position_text;
using detail::Span;

// A char iterator that records how far the lexer has read. The lexer reads a
// key through its closing quote and a '{' or '[' alone before it calls us, so
// at those events this is exactly the end of the token.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, const char* begin, std::size_t* furthest)
      : p_(p), begin_(begin), furthest_(furthest) {}

  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (furthest_ != nullptr) *furthest_ = static_cast<std::size_t>(p_ - begin_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& other) const { return p_ == other.p_; }
  bool operator!=(const CountingIterator& other) const { return p_ != other.p_; }

 private:
  const char* p_ = nullptr;
  const char* begin_ = nullptr;
  std::size_t* furthest_ = nullptr;
};

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the JSON number at the start of `s` (the lexer is greedy alike).
std::size_t number_length(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  };
  if (i < s.size() && s[i] == '-') ++i;
  digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    digits();
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    digits();
  }
  return i;
}

class Builder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  Builder(std::string_view text, const std::size_t* consumed, std::vector<Span>* spans)
      : text_(text), consumed_(consumed), spans_(spans) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Value(v)); }
  bool string(string_t& v) { return put(Value(std::move(v))); }
  bool binary(binary_t&) { return fail_with("unexpected binary value", *consumed_); }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    auto& object = stack_.back()->get_ref<Value::object_t&>();
    if (seen(object, keys_.back(), k)) return fail_with("duplicate field `" + k + "`", *consumed_);
    // Appended directly: seen() has ruled out an existing entry, and
    // ordered_map's own insert would search the whole object each time.
    object.Container::emplace_back(std::move(k), nullptr);
    pending_ = &object.back().second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    if (!error_.empty()) return false;
    if (complete_) {
      std::size_t at = end_;
      while (at < text_.size() && is_ws(text_[at])) ++at;
      return fail_with("trailing characters", at + 1);
    }
    fail_with(describe(position, last_token, ex.what()), position);
    return false;
  }

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool fail_with(std::string what, std::size_t consumed) {
    error_ = std::move(what) + position_text(text_, consumed);
    return false;
  }

  // The wording follows the family readers of our errors know:
  // "EOF while parsing an object", "expected `:`", "trailing comma".
  std::string describe(std::size_t position, const std::string& last_token,
                       std::string_view what) const {
    auto has = [&](std::string_view s) { return what.find(s) != std::string_view::npos; };
    // The token text runs from the last token's start through the offending
    // character, so its last character is what the parser stumbled on.
    const char stumbled = last_token.empty() ? '\0' : last_token.back();
    const bool in_string = has("invalid string");
    const bool wants_value = what.find("while parsing value") != std::string_view::npos;
    const bool in_object = !stack_.empty() && stack_.back()->is_object();
    const bool in_array = !stack_.empty() && stack_.back()->is_array();
    // A number beyond double range ends where its text does, even at the end.
    if (has("number overflow")) return "number out of range";
    if (position > text_.size()) {
      if (in_string) return "EOF while parsing a string";
      if (wants_value || stack_.empty()) return "EOF while parsing a value";
      return in_object ? "EOF while parsing an object" : "EOF while parsing a list";
    }
    if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (has("ill-formed UTF-8")) return "invalid unicode code point";
    if (has("surrogate U+D800..U+DBFF")) return "lone leading surrogate in hex escape";
    if (has("surrogate U+DC00..U+DFFF")) return "invalid unicode code point";
    if (has("after backslash") || has("4 hex digits")) return "invalid escape";
    if (has("invalid number")) return "invalid number";
    if (has("expected ':'")) return "expected `:`";
    if (has("while parsing object key")) return stumbled == '}' ? "trailing comma" : "key must be a string";
    if (has("while parsing object -")) return "expected `,` or `}`";
    if (has("while parsing array")) return "expected `,` or `]`";
    if (wants_value && in_array && stumbled == ']') return "trailing comma";
    return "expected value";
  }

  // Small objects are searched directly; larger ones get a set of their keys
  // so that a huge object costs no quadratic time.
  static bool seen(const Value::object_t& object, std::unordered_set<std::string>& keys,
                   const std::string& k) {
    constexpr std::size_t kLinear = 16;
    if (object.size() < kLinear) {
      for (const auto& entry : object) {
        if (entry.first == k) return true;
      }
      return false;
    }
    if (keys.empty()) {
      for (const auto& entry : object) keys.insert(entry.first);
    }
    return !keys.insert(k).second;
  }

  bool open(Value container) {
    if (stack_.size() >= kMaxDepth) return fail_with("recursion limit exceeded", *consumed_);
    Value* slot = place(std::move(container));
    stack_.push_back(slot);
    keys_.emplace_back();
    if (spans_ != nullptr) {
      open_spans_.push_back(spans_->size());
      spans_->push_back(Span{*consumed_, 0});
    }
    return true;
  }

  bool close() {
    if (spans_ != nullptr) {
      (*spans_)[open_spans_.back()].end = *consumed_;
      open_spans_.pop_back();
    }
    stack_.pop_back();
    keys_.pop_back();
    if (stack_.empty()) finish_top(*consumed_);
    return true;
  }

  bool put(Value v) {
    const bool top = stack_.empty();
    const bool number = v.is_number();
    place(std::move(v));
    // A number is only known to end once the lexer has read one byte past it.
    std::size_t end = *consumed_;
    if (number && top) {
      std::size_t start = 0;
      while (start < text_.size() && is_ws(text_[start])) ++start;
      end = start + number_length(text_.substr(start));
    } else if (number) {
      --end;
    }
    if (top) finish_top(end);
    if (spans_ != nullptr) spans_->push_back(Span{end, end});
    return true;
  }

  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *pending_ = std::move(v);
    return pending_;
  }

  void finish_top(std::size_t end) {
    complete_ = true;
    end_ = end;
  }

  std::string_view text_;
  const std::size_t* consumed_;
  std::vector<Span>* spans_;
  std::vector<std::size_t> open_spans_;
  Value root_;
  std::vector<Value*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  Value* pending_ = nullptr;
  bool complete_ = false;
  std::size_t end_ = 0;
  std::string error_;
};

}  // namespace

Result<Value> parse(std::string_view text) { return detail::parse_recording(text, nullptr); }

Result<Value> detail::parse_recording(std::string_view text, std::vector<Span>* spans) {
  // The lexer would skip a byte-order mark; JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value" + position_text(text, 1));
  std::size_t consumed = 0;
  Builder builder(text, &consumed, spans);
  CountingIterator first(text.data(), text.data(), &consumed);
  CountingIterator last(text.data() + text.size(), text.data(), nullptr);
  const bool ok = Value::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/true);
  if (!ok) {
    if (builder.error().empty()) return fail("invalid JSON" + position_text(text, consumed));
    return fail(builder.error());
  }
  return builder.take();
}

}  // namespace ostrel::support::json
