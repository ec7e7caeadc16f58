#pragma once
// Typed reading of JSON values: json::read_as<T> for single values and
// json::Record for records.
//
//   Result<Foo> read_foo(const json::Value& v) {
//     json::Record r(v, "Foo", 3);  // an object, or an array of the 3 fields in order
//     auto name = OSTREL_TRY(r.required<std::string>("name"));
//     auto port = OSTREL_TRY(r.optional<std::uint16_t>("port"));
//     auto cli = OSTREL_TRY(r.optional("cli", read_cli));  // a nested record
//     OSTREL_TRY(r.finish());
//     return Foo{...};
//   }
//
// Getters are called in the record's declared field order: that order is what
// the positional form means. Unknown keys are ignored (finish(Unknown::refuse)
// turns them into an error). A missing or null optional field is absent; a
// positional array may leave off trailing optional fields. The error texts are
// the ones our callers match: "missing field `name`", "invalid type: string
// \"abc\", expected u16", "invalid length 1, expected struct Foo with 3 elements".
//
// Supported T: std::string, bool, std::uint8_t/16/32/64, std::int8_t/16/32/64,
// std::vector<T>, std::optional<T> (null is absent), Value (any value), and any
// type with a specialisation of json::Reader<T> (static Result<T> read(const Value&)).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json/positions.hpp"
#include "support/result.hpp"

namespace ostrel::support::json {

using Value = nlohmann::ordered_json;

// How a value appears in an error: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe_unexpected(const Value& value);
// "invalid type: <unexpected>, expected <expected>".
Failure invalid_type(const Value& value, std::string_view expected);

namespace detail {
Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view name);
Result<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max,
                                 std::string_view name);

template <class T>
constexpr std::string_view integer_name() {
  constexpr std::string_view unsigned_names[] = {"u8", "u16", "", "u32", "", "", "", "u64"};
  constexpr std::string_view signed_names[] = {"i8", "i16", "", "i32", "", "", "", "i64"};
  return std::is_signed_v<T> ? signed_names[sizeof(T) - 1] : unsigned_names[sizeof(T) - 1];
}

template <class T>
concept JsonInteger = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                      (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
}  // namespace detail

// Specialise for a record type to make read_as<T>, vectors of it and the
// Record getters accept it.
template <class T>
struct Reader;

template <>
struct Reader<std::string> {
  static Result<std::string> read(const Value& v);
};

template <>
struct Reader<bool> {
  static Result<bool> read(const Value& v);
};

// Any value, as the text had it: a byte array in its compact form is expanded.
template <>
struct Reader<Value> {
  static Result<Value> read(const Value& v);
};

template <detail::JsonInteger T>
struct Reader<T> {
  static Result<T> read(const Value& v) {
    constexpr auto name = detail::integer_name<T>();
    if constexpr (std::is_unsigned_v<T>) {
      auto n = OSTREL_TRY(detail::read_unsigned(v, std::numeric_limits<T>::max(), name));
      return static_cast<T>(n);
    } else {
      auto n = OSTREL_TRY(
          detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name));
      return static_cast<T>(n);
    }
  }
};

namespace detail {
// Reads each element of an array, or of a byte array in its compact form
// (support/json/json.hpp) as the integers it stands for.
template <class T, class F>
Result<std::vector<T>> read_elements(const Value& v, F& read) {
  std::vector<T> out;
  if (v.is_binary()) {
    const auto& bytes = v.get_binary();
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
      const Value item(static_cast<Value::number_unsigned_t>(b));
      out.push_back(OSTREL_TRY(read(item)));
    }
    return out;
  }
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(OSTREL_TRY(read(item)));
  return out;
}
}  // namespace detail

template <class T>
struct Reader<std::vector<T>> {
  static Result<std::vector<T>> read(const Value& v) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      // Every value of the compact form is a byte: no element is read one by one.
      if (v.is_binary()) return std::vector<std::uint8_t>(v.get_binary());
    }
    return detail::read_elements<T>(v, Reader<T>::read);
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static Result<std::optional<T>> read(const Value& v) {
    if (v.is_null()) return std::optional<T>();
    return std::optional<T>(OSTREL_TRY(Reader<T>::read(v)));
  }
};

template <class T>
Result<T> read_as(const Value& v) {
  return Reader<T>::read(v);
}

// The T of a reader function `Result<T> f(const Value&)`.
template <class F>
using read_result_t =
    typename std::invoke_result_t<F&, const Value&>::value_type;

// A reader of arrays from a reader of their elements: array_of(read_skill).
template <class F>
auto array_of(F read) {
  return [read](const Value& v) -> Result<std::vector<read_result_t<F>>> {
    return detail::read_elements<read_result_t<F>>(v, read);
  };
}

enum class Unknown { ignore, refuse };

class Record {
 public:
  // `value` is an object or an array of `fields` values in declared order;
  // anything else makes every getter fail with "invalid type: ..., expected
  // struct <name>".
  Record(const Value& value, std::string_view name, std::size_t fields);
  // The record refers to the value: a temporary would be gone before the getters.
  Record(Value&& value, std::string_view name, std::size_t fields) = delete;

  template <class T>
  Result<T> required(std::string_view key) {
    return required(key, &Reader<T>::read);
  }
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) {
    return optional(key, &Reader<T>::read);
  }
  // As required, but a null is a missing field too, not a value of the wrong type.
  template <class T>
  Result<T> required_non_null(std::string_view key) {
    auto slot = OSTREL_TRY(next(key, /*required=*/true));
    if (slot->is_null()) return fail(missing_field(key));
    return Reader<T>::read(*slot);
  }

  template <class F>
    requires std::invocable<F&, const Value&>
  Result<read_result_t<F>> required(std::string_view key, F&& read) {
    auto slot = OSTREL_TRY(next(key, /*required=*/true));
    return read(*slot);
  }
  template <class F>
    requires std::invocable<F&, const Value&>
  Result<std::optional<read_result_t<F>>> optional(std::string_view key, F&& read) {
    auto slot = OSTREL_TRY(next(key, /*required=*/false));
    if (slot == nullptr || slot->is_null()) return std::optional<read_result_t<F>>();
    return std::optional<read_result_t<F>>(OSTREL_TRY(read(*slot)));
  }

  // Checks what only the whole record shows: a positional array longer than
  // the record, and with Unknown::refuse a key that no getter asked for
  // ("unknown field `x`, expected `mode` or `url`").
  Status finish(Unknown unknown = Unknown::ignore) const;

 private:
  // The value of the next field, or nullptr when absent (optional only).
  Result<const Value*> next(std::string_view key, bool required);
  std::string missing_field(std::string_view key) const;

  // A byte array in its compact form, as a general array; shared, so that a
  // copy of the record refers to it too.
  std::shared_ptr<const Value> expanded_;
  const Value& value_;
  std::string name_;
  std::size_t fields_;
  std::size_t index_ = 0;
  std::vector<std::string> asked_;
  std::optional<std::string> error_;
};


// Parses `text` and reads it with `read`: the reader of whole texts (files,
// raw bodies). Parse errors carry their line and column, and so do the errors
// that json_reader itself raises about values of this text while `read` runs:
// type and range errors point after the scalar or the opening '{'/'[', missing
// fields, wrong lengths and unknown fields after the record's closing bracket.
// Errors a reader words itself carry none.
template <class F>
  requires std::invocable<F&, const Value&>
Result<read_result_t<F>> parse_with(std::string_view text, F&& read) {
  detail::TextScope scope(text);
  if (!scope.ok()) return fail(scope.error());
  return read(scope.value());
}

}  // namespace ostrel::support::json
