/*
 * Turns JSON values into text, compact or indented, optionally after rebuilding them with the keys
 * of every object in sorted order.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "support/json/json.hpp"

namespace ostrel::support::json {
namespace {
// Invalid UTF-8 in a string comes out as U+FFFD; under the library's default strict handler dump
// would throw instead.
constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;
}

std::string write_compact(const Value& value) { return value.dump(-1, ' ', false, kReplace); }

std::string write_pretty(const Value& value) { return value.dump(2, ' ', false, kReplace) + "\n"; }

// Recurses through arrays and objects, so nested keys are sorted too while array elements keep
// their order: {"b":1,"a":[2,1]} becomes {"a":[2,1],"b":1}. Keys compare by bytes, so "B" comes
// before "a".
Value sort_keys(const Value& value) {
  if (value.is_array()) {
    Value out = Value::array();
    for (const auto& item : value) out.push_back(sort_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  const auto& entries = value.get_ref<const Value::object_t&>();
  std::vector<const Value::object_t::value_type*> sorted;
  sorted.reserve(entries.size());
  for (const auto& entry : entries) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  Value out = Value::object();
  auto& target = out.get_ref<Value::object_t&>();
  // Keys are unique already, so append without ordered_map's linear search.
  for (const auto* entry : sorted) target.Container::emplace_back(entry->first, sort_keys(entry->second));
  return out;
}

std::string write_sorted_compact(const Value& value) { return write_compact(sort_keys(value)); }

}  // namespace ostrel::support::json
