// Cost of binding a command's arguments: parse a small object and read it as
// a record, as the dispatcher does for every call.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json/json.hpp"

namespace {

namespace json = ostrel::support::json;

// One fixed text feeds all the benchmarks, so their times can be set against each other: parsing
// alone, parsing with binding, binding alone, and the plain library parser. read_args does the
// binding, both as the callback of parse_with and directly on a parsed value.
constexpr std::string_view kArgs =
    R"({"accountId":"acct-0123456789","directory":"/home/user/workspace","port":8080,)"
    R"("tags":["a","b","c"],"cacheOnly":false,"extra":{"ignored":[1,2,3]}})";

struct Args {
  std::string account_id;
  std::string directory;
  std::optional<std::uint16_t> port;
  std::vector<std::string> tags;
  std::optional<bool> cache_only;
};

// Reads five of the six members of kArgs; "extra" is left unread, so its nested array costs
// parsing time but no binding.
ostrel::Result<Args> read_args(const json::Value& v) {
  json::Record r(v, "Args", 5);
  Args a;
  a.account_id = OSTREL_TRY(r.required<std::string>("accountId"));
  a.directory = OSTREL_TRY(r.required<std::string>("directory"));
  // Read as 16 bits wide, which the sample's 8080 fits.
  a.port = OSTREL_TRY(r.optional<std::uint16_t>("port"));
  a.tags = OSTREL_TRY(r.required<std::vector<std::string>>("tags"));
  a.cache_only = OSTREL_TRY(r.optional<bool>("cacheOnly"));
  OSTREL_TRY(r.finish());
  return a;
}

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::parse(kArgs);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_Parse);

void BM_ParseAndRead(benchmark::State& state) {
  for (auto _ : state) {
    auto args = json::parse_with(kArgs, read_args);
    if (!args.ok()) state.SkipWithError(args.error().c_str());
    benchmark::DoNotOptimize(args);
  }
}
BENCHMARK(BM_ParseAndRead);

// Parsing happens once, outside the loop, which leaves only the binding in the time. The
// dereference relies on kArgs being valid JSON.
void BM_ReadOnly(benchmark::State& state) {
  const auto v = json::parse(kArgs);
  for (auto _ : state) {
    auto args = read_args(*v);
    benchmark::DoNotOptimize(args);
  }
}
BENCHMARK(BM_ReadOnly);

// nlohmann's own DOM parser, for comparison with the strict reader.
void BM_PlainNlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::Value::parse(kArgs);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_PlainNlohmannParse);

}  // namespace

BENCHMARK_MAIN();
