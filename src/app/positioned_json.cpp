#include "app/positioned_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

namespace ostrel::build_variant::detail {
namespace {

// Reports how far the parser has read, so each SAX event can be placed.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char *;
  using reference = const char &;

  CountingIterator() = default;
  CountingIterator(const char *base, const char *p, std::size_t *consumed)
      : base_(base), p_(p), consumed_(consumed) {}

  reference operator*() const { return *p_; }
  CountingIterator &operator++() {
    ++p_;
    *consumed_ = std::max(*consumed_, static_cast<std::size_t>(p_ - base_));
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator &other) const { return p_ == other.p_; }

 private:
  const char *base_ = nullptr;
  const char *p_ = nullptr;
  std::size_t *consumed_ = nullptr;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text after "column N: " of a parser exception: the bare description.
std::string describe_parse_error(const std::string &what) {
  auto column = what.find("column ");
  if (column != std::string::npos) {
    auto colon = what.find(": ", column);
    if (colon != std::string::npos) return what.substr(colon + 2);
  }
  return what;
}

class TreeBuilder {
 public:
  using json = nlohmann::json;

  TreeBuilder(std::string_view text, const std::size_t *consumed)
      : text_(text), consumed_(consumed) {}

  bool null() { return add(Node{}); }
  bool boolean(bool value) {
    Node node;
    node.kind = Node::Kind::Boolean;
    node.boolean = value;
    return add(std::move(node));
  }
  bool number_integer(json::number_integer_t value) {
    return number(Node::Kind::Integer, fmt::format("{}", value));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return number(Node::Kind::Integer, fmt::format("{}", value));
  }
  bool number_float(json::number_float_t, const std::string &text) {
    return number(Node::Kind::Float, text);
  }
  bool string(std::string &value) {
    Node node;
    node.kind = Node::Kind::String;
    node.text = std::move(value);
    return add(std::move(node));
  }
  bool binary(json::binary_t &) { return add(Node{}); }  // not produced by the JSON reader
  bool start_object(std::size_t) { return open(Node::Kind::Object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Kind::Array); }
  bool end_array() { return close(); }
  bool key(std::string &name) {
    open_.back().keys.emplace_back(std::move(name), *consumed_);
    return true;
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &ex) {
    // The parser's own count of bytes read places the unexpected token.
    std::size_t at = *consumed_;
    if (const auto *pe = dynamic_cast<const nlohmann::detail::parse_error *>(&ex)) at = pe->byte;
    if (done_) {
      error_ = "trailing characters at " + position_text(text_, at);
    } else {
      error_ = describe_parse_error(ex.what()) + " at " + position_text(text_, at);
    }
    return false;
  }

  Result<Node> finish(bool parsed) {
    if (!error_.empty()) return fail(error_);
    if (!parsed || !root_)
      return fail("unexpected end of input at " + position_text(text_, *consumed_));
    return std::move(*root_);
  }

 private:
  bool number(Node::Kind kind, std::string text) {
    Node node;
    node.kind = kind;
    node.text = std::move(text);
    // The reader looks one byte past a number; a number always ends in a digit.
    std::size_t end = *consumed_;
    while (end > 0 && !is_digit(text_[end - 1])) --end;
    return add(std::move(node), end);
  }

  bool add(Node node) {
    std::size_t end = *consumed_;
    return add(std::move(node), end);
  }
  bool add(Node node, std::size_t end) {
    node.end = end;
    if (open_.empty()) {
      root_ = std::move(node);
      done_ = true;
    } else {
      open_.back().items.push_back(std::move(node));
    }
    return true;
  }

  bool open(Node::Kind kind) {
    if (open_.size() >= kMaxNesting) {
      error_ = "recursion limit exceeded at " + position_text(text_, *consumed_);
      return false;
    }
    Node node;
    node.kind = kind;
    open_.push_back(std::move(node));
    return true;
  }
  bool close() {
    Node node = std::move(open_.back());
    open_.pop_back();
    return add(std::move(node));
  }

  std::string_view text_;
  const std::size_t *consumed_;
  std::vector<Node> open_;
  std::optional<Node> root_;
  bool done_ = false;
  std::string error_;
};

}  // namespace

std::string position_text(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  if (consumed == 0) return "line 1 column 0";
  std::size_t last = consumed - 1;
  std::size_t line =
      1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + last, '\n'));
  auto newline = text.rfind('\n', last == 0 ? 0 : last - 1);
  std::size_t column = (newline == std::string_view::npos || last == 0) ? last + 1 : last - newline;
  return fmt::format("line {} column {}", line, column);
}

Result<Node> read_positioned(std::string_view text) {
  std::size_t consumed = 0;
  TreeBuilder builder(text, &consumed);
  CountingIterator first(text.data(), text.data(), &consumed);
  CountingIterator last(text.data(), text.data() + text.size(), &consumed);
  bool parsed =
      nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
  auto result = builder.finish(parsed);
  return result;
}

}  // namespace ostrel::build_variant::detail
