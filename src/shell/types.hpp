#pragma once
// Value types shared by the shell's interfaces.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ostrel::shell {

// JSON in the shell keeps key order: answers are built in a fixed order.
using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// Name-value pairs in the order they came; lookups ignore ASCII case.
class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Entry> entries) : entries_(entries) {}

  void add(std::string name, std::string value);
  // The first value under the name (ASCII case-insensitive), or null.
  const std::string *find(std::string_view name) const;
  const std::vector<Entry> &entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace ostrel::shell
