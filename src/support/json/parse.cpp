// Strict parsing on nlohmann's SAX interface: we build the Value ourselves so
// that duplicate keys and the nesting limit stop the parse where they occur.
// The lexer reads through a streambuf, so a text in memory and a text pulled
// chunk by chunk from a reader go through the same code and give the same
// values and the same errors.

#include <algorithm>
#include <cstring>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/json/json.hpp"
#include "support/json/positions.hpp"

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

using detail::Span;

constexpr std::size_t kChunk = 64 * 1024;
// A text pulled from a reader is mostly a command's few bytes: its first
// chunk is small, and no chunk is cleared before it is read into.
constexpr std::size_t kFirstChunk = 4096;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What the lexer reads: one chunk that is the whole text, or chunks pulled
// from a reader. It keeps only the current chunk. Errors are reported where
// the lexer stands or one byte before it, which is always in that chunk; the
// one exception, the first byte of trailing characters, is looked for as the
// chunks pass.
class Input : public std::streambuf {
 public:
  explicit Input(std::string_view text) {
    char *p = const_cast<char *>(text.data());  // only ever read
    setg(p, p, p + text.size());
  }
  explicit Input(const ReadSome &read) : read_(&read), chunk_(kFirstChunk) {
    setg(chunk_.data(), chunk_.data(), chunk_.data());
  }

  // Reads until the first `n` bytes are here or the text has ended; false on
  // a reader failure.
  bool prime(std::size_t n) {
    if (read_ == nullptr) return true;
    std::size_t have = static_cast<std::size_t>(egptr() - eback());
    while (have < n) {
      auto got = (*read_)(chunk_.data() + have, chunk_.size() - have);
      if (!got) {
        read_error_ = got.error();
        return false;
      }
      if (*got == 0) {
        drained_ = true;
        break;
      }
      have += *got;
    }
    setg(chunk_.data(), chunk_.data(), chunk_.data() + have);
    return true;
  }

  bool starts_with(std::string_view prefix) const {
    const auto have = static_cast<std::size_t>(egptr() - eback());
    return have >= prefix.size() && std::memcmp(eback(), prefix.data(), prefix.size()) == 0;
  }

  std::size_t consumed() const { return base_ + static_cast<std::size_t>(gptr() - eback()); }
  // Whether the lexer has asked for a byte past the end.
  bool ended() const { return ended_; }
  const std::optional<std::string> &read_error() const { return read_error_; }

  // " at line L column C" after the first `offset` bytes, at most those read.
  std::string position(std::size_t offset) const {
    const std::size_t limit = base_ + static_cast<std::size_t>(egptr() - eback());
    offset = std::clamp(offset, base_, limit);
    std::size_t line = lines_;
    std::size_t line_start = line_start_;
    const char *chunk = eback();
    for (std::size_t i = 0; i < offset - base_; ++i) {
      if (chunk[i] == '\n') {
        ++line;
        line_start = base_ + i + 1;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
  }

  // From now on, the first byte at or after `from` that is not whitespace is
  // looked for; trailing_position() then gives the position just after it.
  void watch_trailing(std::size_t from) {
    watching_ = true;
    watch_from_ = from;
  }
  std::string trailing_position() {
    if (!trailing_) find_trailing(/*last=*/true);
    return *trailing_;
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (read_ == nullptr || drained_) return end();
    if (next_.size() < kChunk) next_ = Chunk(kChunk);
    auto got = (*read_)(next_.data(), next_.size());
    if (!got) {
      read_error_ = got.error();
      return end();
    }
    if (*got == 0) {
      drained_ = true;
      return end();
    }
    retire();
    chunk_.swap(next_);
    setg(chunk_.data(), chunk_.data(), chunk_.data() + *got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  // The current chunk stays readable for positions after the end.
  int_type end() {
    ended_ = true;
    return traits_type::eof();
  }

  // Past the current chunk: count its lines, and look in it for the first
  // trailing byte while it is still here.
  void retire() {
    if (watching_ && !trailing_) find_trailing(/*last=*/false);
    const char *chunk = eback();
    const std::size_t size = static_cast<std::size_t>(egptr() - eback());
    for (const char *p = chunk; (p = static_cast<const char *>(
                                     std::memchr(p, '\n', size - static_cast<std::size_t>(p - chunk))));
         ++p) {
      ++lines_;
      line_start_ = base_ + static_cast<std::size_t>(p - chunk) + 1;
    }
    base_ += size;
  }

  // Looks in the current chunk; unless it is the last one looked at, only a
  // byte found there settles it.
  void find_trailing(bool last) {
    const char *chunk = eback();
    const std::size_t size = static_cast<std::size_t>(egptr() - eback());
    std::size_t at = std::max(watch_from_, base_);
    while (at < base_ + size && is_ws(chunk[at - base_])) ++at;
    if (last || at < base_ + size) trailing_ = position(at + 1);
  }

  // Bytes that are only ever read after a reader has written them.
  class Chunk {
   public:
    Chunk() = default;
    explicit Chunk(std::size_t size)
        : data_(std::make_unique_for_overwrite<char[]>(size)), size_(size) {}
    char *data() { return data_.get(); }
    std::size_t size() const { return size_; }
    void swap(Chunk &other) noexcept {
      std::swap(data_, other.data_);
      std::swap(size_, other.size_);
    }

   private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
  };

  const ReadSome *read_ = nullptr;
  Chunk chunk_;
  Chunk next_;
  std::size_t base_ = 0;        // bytes before the current chunk
  std::size_t lines_ = 1;       // the line the current chunk starts on
  std::size_t line_start_ = 0;  // where that line starts
  bool ended_ = false;    // the lexer asked for a byte past the end
  bool drained_ = false;  // the reader has said the text ended
  std::optional<std::string> read_error_;
  bool watching_ = false;
  std::size_t watch_from_ = 0;
  std::optional<std::string> trailing_;
};

// The bytes of an array kept in its compact form, in blocks, so that growing
// never copies what is already there; take() copies them once, into place.
class ByteRun {
 public:
  void push(std::uint8_t byte) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::min<std::size_t>(kMaxBlock, std::max<std::size_t>(size_, 4096)));
    }
    blocks_.back().push_back(byte);
    ++size_;
  }
  std::size_t size() const { return size_; }

  std::vector<std::uint8_t> take() {
    std::vector<std::uint8_t> out;
    out.reserve(size_);
    for (auto &block : blocks_) {
      out.insert(out.end(), block.begin(), block.end());
      block = {};
    }
    clear();
    return out;
  }
  Value expand() {
    Value out = Value::array();
    auto &items = out.get_ref<Value::array_t &>();
    items.reserve(size_);
    for (const auto &block : blocks_)
      for (std::uint8_t b : block) items.emplace_back(static_cast<Value::number_unsigned_t>(b));
    clear();
    return out;
  }

 private:
  static constexpr std::size_t kMaxBlock = 1u << 20;
  void clear() {
    blocks_.clear();
    size_ = 0;
  }
  std::vector<std::vector<std::uint8_t>> blocks_;
  std::size_t size_ = 0;
};

class Builder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  Builder(Input &in, const ParseOptions &options, std::vector<Span> *spans)
      : in_(in), options_(options), spans_(spans) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(number_integer_t v) {
    if (bytes_ && v >= 0 && v <= 255) return push_byte(static_cast<std::uint8_t>(v));
    return put(Value(v));
  }
  bool number_unsigned(number_unsigned_t v) {
    if (bytes_ && v <= 255) return push_byte(static_cast<std::uint8_t>(v));
    return put(Value(v));
  }
  bool number_float(number_float_t v, const string_t &) { return put(Value(v)); }
  bool string(string_t &v) { return put(Value(std::move(v))); }
  bool binary(binary_t &) { return fail_with("unexpected binary value", in_.consumed()); }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) {
    if (!bytes_ && arguments_ != nullptr && !stack_.empty() && stack_.back() == arguments_) {
      if (stack_.size() >= kMaxDepth) return fail_with("recursion limit exceeded", in_.consumed());
      bytes_ = true;
      return true;
    }
    return open(Value::array());
  }
  bool end_object() { return close(); }
  bool end_array() {
    if (bytes_) {
      bytes_ = false;
      // An empty array stays an array: there is nothing to save.
      *pending_ = run_.size() == 0 ? Value::array() : Value::binary(run_.take());
      return true;
    }
    return close();
  }

  bool key(string_t &k) {
    auto &object = stack_.back()->get_ref<Value::object_t &>();
    if (seen(object, keys_.back(), k)) return fail_with("duplicate field `" + k + "`", in_.consumed());
    // Appended directly: seen() has ruled out an existing entry, and
    // ordered_map's own insert would search the whole object each time.
    object.Container::emplace_back(std::move(k), nullptr);
    pending_ = &object.back().second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string &last_token,
                   const nlohmann::detail::exception &ex) {
    if (!error_.empty()) return false;
    if (complete_) {
      error_ = "trailing characters" + in_.trailing_position();
      return false;
    }
    fail_with(describe(position, last_token, ex.what()), position);
    return false;
  }

  Value take() { return std::move(root_); }
  const std::string &error() const { return error_; }

 private:
  bool fail_with(std::string what, std::size_t consumed) {
    error_ = std::move(what) + in_.position(consumed);
    return false;
  }

  // The wording follows the family readers of our errors know:
  // "EOF while parsing an object", "expected `:`", "trailing comma".
  std::string describe(std::size_t position, const std::string &last_token,
                       std::string_view what) const {
    auto has = [&](std::string_view s) { return what.find(s) != std::string_view::npos; };
    // The token text runs from the last token's start through the offending
    // character, so its last character is what the parser stumbled on.
    const char stumbled = last_token.empty() ? '\0' : last_token.back();
    const bool in_string = has("invalid string");
    const bool wants_value = what.find("while parsing value") != std::string_view::npos;
    const bool in_array = bytes_ || (!stack_.empty() && stack_.back()->is_array());
    const bool in_object = !bytes_ && !stack_.empty() && stack_.back()->is_object();
    // A number beyond double range ends where its text does, even at the end.
    if (has("number overflow")) return "number out of range";
    if (in_.ended() && position > in_.consumed()) {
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
  static bool seen(const Value::object_t &object, std::unordered_set<std::string> &keys,
                   const std::string &k) {
    constexpr std::size_t kLinear = 16;
    if (object.size() < kLinear) {
      for (const auto &entry : object) {
        if (entry.first == k) return true;
      }
      return false;
    }
    if (keys.empty()) {
      for (const auto &entry : object) keys.insert(entry.first);
    }
    return !keys.insert(k).second;
  }

  // A byte array that meets anything but a byte becomes a general array
  // after all, holding the bytes seen so far.
  void expand_bytes() {
    bytes_ = false;
    *pending_ = run_.expand();
    stack_.push_back(pending_);
    keys_.emplace_back();
  }

  // Whether an object opened now is the arguments object: the top-level one,
  // or the value of the top-level object's member under the arguments key.
  bool is_arguments_slot() const {
    if (!options_.compact_byte_arrays || arguments_ != nullptr || arguments_done_) return false;
    if (options_.arguments_key.empty()) return stack_.empty();
    return stack_.size() == 1 && stack_[0]->is_object() &&
           stack_[0]->get_ref<const Value::object_t &>().back().first == options_.arguments_key;
  }

  bool push_byte(std::uint8_t byte) {
    run_.push(byte);
    return true;
  }

  bool open(Value container) {
    if (bytes_) expand_bytes();
    if (stack_.size() >= kMaxDepth) return fail_with("recursion limit exceeded", in_.consumed());
    const bool arguments = container.is_object() && is_arguments_slot();
    Value *slot = place(std::move(container));
    stack_.push_back(slot);
    keys_.emplace_back();
    if (arguments) arguments_ = slot;
    if (spans_ != nullptr) {
      open_spans_.push_back(spans_->size());
      spans_->push_back(Span{in_.consumed(), 0});
    }
    return true;
  }

  bool close() {
    if (spans_ != nullptr) {
      (*spans_)[open_spans_.back()].end = in_.consumed();
      open_spans_.pop_back();
    }
    // Later members may move the object: it is never looked for again.
    if (stack_.back() == arguments_) {
      arguments_ = nullptr;
      arguments_done_ = true;
    }
    stack_.pop_back();
    keys_.pop_back();
    if (stack_.empty()) finish_top(in_.consumed());
    return true;
  }

  bool put(Value v) {
    if (bytes_) expand_bytes();
    const bool top = stack_.empty();
    const bool number = v.is_number();
    place(std::move(v));
    // A number is only known to end once the lexer has read one byte past
    // it, unless the text ended right after it.
    std::size_t end = in_.consumed();
    if (number && !(top && in_.ended())) --end;
    if (top) finish_top(end);
    if (spans_ != nullptr) spans_->push_back(Span{end, end});
    return true;
  }

  Value *place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value &parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *pending_ = std::move(v);
    return pending_;
  }

  void finish_top(std::size_t end) {
    complete_ = true;
    in_.watch_trailing(end);
  }

  Input &in_;
  const ParseOptions &options_;
  std::vector<Span> *spans_;
  std::vector<std::size_t> open_spans_;
  Value root_;
  std::vector<Value *> stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  Value *pending_ = nullptr;
  bool complete_ = false;
  std::string error_;
  // The compact form of byte arrays: the arguments object while it is open,
  // and the byte array being read, if any.
  Value *arguments_ = nullptr;
  bool arguments_done_ = false;
  bool bytes_ = false;
  ByteRun run_;
};

Result<Value> run(Input &in, const ParseOptions &options, std::vector<Span> *spans) {
  // The lexer would skip a byte-order mark; JSON text has none.
  if (!in.prime(kByteOrderMark.size())) return fail(*in.read_error());
  if (in.starts_with(kByteOrderMark)) return fail("expected value" + in.position(1));
  Builder builder(in, options, spans);
  std::istream stream(&in);
  const bool ok =
      Value::sax_parse(stream, &builder, nlohmann::json::input_format_t::json, /*strict=*/true);
  // A reader's failure is the parse's, whatever the lexer made of the cut.
  if (in.read_error()) return fail(*in.read_error());
  if (!ok) {
    if (builder.error().empty()) return fail("invalid JSON" + in.position(in.consumed()));
    return fail(builder.error());
  }
  return builder.take();
}

}  // namespace

Result<Value> parse(std::string_view text) { return detail::parse_recording(text, nullptr); }

Result<Value> parse(std::string_view text, const ParseOptions &options) {
  Input in(text);
  return run(in, options, nullptr);
}

Result<Value> parse_stream(const ReadSome &read, const ParseOptions &options) {
  Input in(read);
  return run(in, options, nullptr);
}

Result<Value> detail::parse_recording(std::string_view text, std::vector<Span> *spans) {
  static const ParseOptions general;
  Input in(text);
  return run(in, general, spans);
}

Value expand_byte_array(const Value &value) {
  if (!value.is_binary()) return value;
  Value out = Value::array();
  auto &items = out.get_ref<Value::array_t &>();
  const auto &bytes = value.get_binary();
  items.reserve(bytes.size());
  for (std::uint8_t b : bytes) items.emplace_back(static_cast<Value::number_unsigned_t>(b));
  return out;
}

}  // namespace ostrel::support::json
