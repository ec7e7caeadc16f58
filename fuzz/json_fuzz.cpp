// The strict JSON reader: parse errors carry their position, and what parses
// is written back (compact and pretty) to text that parses to the same value.
// A text pulled in chunks, and one read with byte arrays in their compact
// form, give what the whole text gives. A small typed record exercises the
// positional form, integer widths and field errors of json_reader, and reads
// the same from the compact form.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "support/json/json.hpp"

namespace json = ostrel::support::json;

namespace {

struct Sample {
  std::string name;
  std::optional<std::uint16_t> port;
  std::vector<std::int32_t> values;
  std::optional<bool> flag;
};

ostrel::Result<Sample> read_sample(const json::Value &v) {
  json::Record r(v, "Sample", 4);
  Sample s;
  s.name = OSTREL_TRY(r.required<std::string>("name"));
  s.port = OSTREL_TRY(r.optional<std::uint16_t>("port"));
  s.values = OSTREL_TRY(r.required<std::vector<std::int32_t>>("values"));
  s.flag = OSTREL_TRY(r.optional<bool>("flag"));
  OSTREL_TRY(r.finish(json::Unknown::refuse));
  return s;
}

// "... at line L column C", L from 1.
bool ends_with_position(std::string_view error) {
  auto digits_at_end = [&](std::string_view &s) {
    std::size_t n = 0;
    while (n < s.size() && s[s.size() - 1 - n] >= '0' && s[s.size() - 1 - n] <= '9') ++n;
    std::string_view number = s.substr(s.size() - n);
    s.remove_suffix(n);
    return number;
  };
  auto column = digits_at_end(error);
  if (column.empty() || !error.ends_with(" column ")) return false;
  error.remove_suffix(8);
  auto line = digits_at_end(error);
  return !line.empty() && line.front() != '0' && error.ends_with(" at line ");
}

// Chunk sizes from the text itself, so each input is pulled its own way.
json::ReadSome chunks_of(std::string_view text) {
  return [text, at = std::size_t{0}](char *buffer, std::size_t size) mutable
         -> ostrel::Result<std::size_t> {
    const std::size_t step =
        at < text.size() ? 1 + static_cast<unsigned char>(text[at]) % 7 : std::size_t{1};
    const std::size_t n = std::min({step, size, text.size() - at});
    std::copy_n(text.data() + at, n, buffer);
    at += n;
    return n;
  };
}

// The value with its compact byte arrays expanded again.
json::Value expanded(json::Value v) {
  if (v.is_object())
    for (auto &[key, member] : v.items()) member = json::expand_byte_array(member);
  return v;
}

bool same(const ostrel::Result<json::Value> &a, const ostrel::Result<json::Value> &b) {
  if (a.ok() != b.ok()) return false;
  return a.ok() ? expanded(*a) == expanded(*b) : a.error() == b.error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto text = ostrel::fuzz::text_of(data, size);
  auto value = json::parse(text);
  const json::ParseOptions byte_arrays{.compact_byte_arrays = true, .arguments_key = {}};
  auto compacted = json::parse(text, byte_arrays);
  FUZZ_CHECK(same(json::parse_stream(chunks_of(text)), value));
  FUZZ_CHECK(same(compacted, value));
  FUZZ_CHECK(same(json::parse_stream(chunks_of(text), byte_arrays), value));
  if (compacted) {
    auto compact_sample = read_sample(*compacted);
    auto sample = read_sample(*value);
    FUZZ_CHECK(compact_sample.ok() == sample.ok());
    if (!sample) FUZZ_CHECK(compact_sample.error() == sample.error());
  }
  if (!value) {
    FUZZ_CHECK(ends_with_position(value.error()));
    return 0;
  }
  const std::string compact = json::write_compact(*value);
  auto again = json::parse(compact);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *value);
  FUZZ_CHECK(json::write_compact(*again) == compact);
  auto pretty = json::parse(json::write_pretty(*value));
  FUZZ_CHECK(pretty.ok() && *pretty == *value);
  FUZZ_CHECK(json::parse(json::write_sorted_compact(*value)).ok());

  auto sample = json::parse_with(text, read_sample);
  if (sample) {
    FUZZ_CHECK(value->is_object() || value->is_array());
  } else if (sample.error().find("missing field") != std::string::npos ||
             sample.error().find("invalid type") != std::string::npos) {
    FUZZ_CHECK(ends_with_position(sample.error()));
  }
  return 0;
}
