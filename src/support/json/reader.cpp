/*
 * Turns parsed values into typed results, and words the errors when a value does not fit. The
 * scalar readers check the stored type first and the range second, giving "invalid type" or
 * "invalid value". A Record takes its fields one by one through next(), by key from an object or
 * by place from an array, and finish() then judges what was left over. Positions come from
 * whichever live TextScope knows the value's address, so the same message simply lacks one outside
 * such a scope.
 */
#include "support/json/reader.hpp"

#include "support/json/json.hpp"

#include <charconv>
#include <cstdio>
#include <system_error>

namespace ostrel::support::json {
namespace {

// A string as it appears in an error: quoted, with quotes, backslashes and
// control characters escaped; other characters as they are.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Shortest round-trip text of a double: plain decimals with at least one
// fraction digit for moderate exponents ("1.0", "0.001"), else "1e20", "1.5e-7".
std::string float_text(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (!sci.empty() && sci.front() == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e_pos = sci.find('e');
  if (e_pos == std::string::npos) return sign + sci;  // inf or nan: never from JSON text
  std::string digits = sci.substr(0, e_pos);
  if (digits.size() > 1) digits.erase(1, 1);  // drop the '.'
  // The digits and the exponent are now separate: 123.45 gives "12345" and 2, so the decimal point
  // belongs after 3 digits.
  const int exp = std::stoi(sci.substr(e_pos + 1));
  const int length = static_cast<int>(digits.size());
  const int point = exp + 1;  // digits before the decimal point
  std::string out;
  // Plain form covers exponents from -5 to 15. 1500 has digits "15" and point 4, so two zeros and
  // ".0" are added; 0.001 has point -2, so two zeros go before the "1". 1e16 and 1e-6 fall outside
  // and keep an exponent.
  if (point > 0 && point <= 16) {
    if (point >= length) {
      out = digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
    } else {
      out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
            digits.substr(static_cast<std::size_t>(point));
    }
  } else if (point <= 0 && point > -5) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else {
    out = digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exp);
  }
  return sign + out;
}

using detail::At;
using detail::TextScope;

Failure invalid_value(const Value& v, std::string_view expected) {
  return fail("invalid value: " + describe_unexpected(v) + ", expected " + std::string(expected) +
              TextScope::position_of(v, At::end));
}

// One name gives "expected `a`", two give "expected `a` or `b`", three give "expected one of `a`,
// `b`, `c`".
std::string one_of(const std::vector<std::string>& names) {
  if (names.empty()) return "there are no fields";
  std::string out = names.size() <= 2 ? "expected " : "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += (names.size() == 2) ? " or " : ", ";
    out += "`" + names[i] + "`";
  }
  return out;
}

}  // namespace

std::string describe_unexpected(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Value::value_t::string: return "string " + quoted(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    // Only the compact form of a byte array is binary: it stands for an array.
    case Value::value_t::binary: return "sequence";
    case Value::value_t::discarded: break;
  }
  return "unit value";
}

// Reported at the mark, so a container of the wrong kind is located at its opening bracket, not at
// its end. For scalars the two are the same.
Failure invalid_type(const Value& v, std::string_view expected) {
  return fail("invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected) +
              TextScope::position_of(v, At::mark));
}

namespace detail {

Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view name) {
  // Must come before the signed test: the library counts unsigned numbers as integers too, and
  // reading 18446744073709551615 as signed would give -1. A float such as 1.0 matches neither
  // branch and is a type error, even though it is whole.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return invalid_value(v, name);
    return n;
  }
  if (v.is_number_integer()) {  // signed storage: negative, or built in code
    const auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return invalid_value(v, name);
    return static_cast<std::uint64_t>(n);
  }
  return invalid_type(v, name);
}

Result<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max,
                                 std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    // Compared as unsigned before narrowing, so a number above the signed range is refused instead
    // of wrapping to a negative one. This needs a max of zero or more, and min is not tested here
    // because an unsigned value cannot be below a min of zero or less.
    if (n > static_cast<std::uint64_t>(max)) return invalid_value(v, name);
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < min || n > max) return invalid_value(v, name);
    return n;
  }
  return invalid_type(v, name);
}

}  // namespace detail

Result<std::string> Reader<std::string>::read(const Value& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<bool> Reader<bool>::read(const Value& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

Result<Value> Reader<Value>::read(const Value& v) { return expand_byte_array(v); }

// A compact byte array is expanded first so that next() can index it like other arrays. value_ is
// initialised from expanded_, so expanded_ has to be declared before it. A constructor cannot
// return a failure, so a wrong type is kept in error_ and handed out by next() and finish().
Record::Record(const Value& value, std::string_view name, std::size_t fields)
    : expanded_(value.is_binary() ? std::make_shared<const Value>(expand_byte_array(value))
                                  : nullptr),
      value_(expanded_ ? *expanded_ : value),
      name_(name),
      fields_(fields) {
  if (!value_.is_object() && !value_.is_array()) {
    error_ = invalid_type(value_, "struct " + name_).message;
  }
}

Result<const Value*> Record::next(std::string_view key, bool required) {
  if (error_) return fail(*error_);
  asked_.emplace_back(key);
  // Counted on every call, also for optional fields that turn out absent, so fields must be asked
  // for in the order an array lists them.
  const std::size_t index = index_++;
  if (value_.is_array()) {
    if (index < value_.size()) return &value_[index];
    // A null pointer means the field is absent; an explicit JSON null comes back as a pointer to a
    // null value, so callers can tell them apart.
    if (!required) return static_cast<const Value*>(nullptr);
    return fail("invalid length " + std::to_string(value_.size()) + ", expected struct " + name_ +
                " with " + std::to_string(fields_) + " elements" + TextScope::position_of(value_, At::end));
  }
  auto it = value_.find(key);
  if (it != value_.end()) return &*it;
  if (!required) return static_cast<const Value*>(nullptr);
  return fail(missing_field(key));
}

std::string Record::missing_field(std::string_view key) const {
  return "missing field `" + std::string(key) + "`" + TextScope::position_of(value_, At::end);
}

// Call this after the last next(): the keys asked for so far are the known ones, and a field not
// yet asked for would be refused as unknown.
Status Record::finish(Unknown unknown) const {
  if (error_) return fail(*error_);
  if (value_.is_array()) {
    // Surplus elements are refused whatever `unknown` says, as that choice only concerns object
    // keys. Too few elements were already reported by next() if a required field was among those
    // lacking.
    if (value_.size() > fields_) {
      return fail("invalid length " + std::to_string(value_.size()) +
                  ", expected fewer elements in array" + TextScope::position_of(value_, At::end));
    }
    return ok();
  }
  if (unknown == Unknown::refuse) {
    for (const auto& entry : value_.get_ref<const Value::object_t&>()) {
      bool known = false;
      for (const auto& a : asked_) known = known || a == entry.first;
      if (!known) {
        // Spans exist for values but not for keys, so the error points at the end of the whole
        // object.
        return fail("unknown field `" + entry.first + "`, " + one_of(asked_) +
                    TextScope::position_of(value_, At::end));
      }
    }
  }
  return ok();
}

}  // namespace ostrel::support::json
