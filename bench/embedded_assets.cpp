// Lookup plus decompression of the entry page, as the app scheme does per request.

#include "app/config/embedded_assets.hpp"

#include <benchmark/benchmark.h>

#include "app/config/asset_protocol.hpp"
#include "app/config/content_security_policy.hpp"

namespace {

// Times three paths through the embedded assets: fetching a page's bytes, looking up a path that
// has no file, and building the whole response for the root. Each benchmark makes its asset source
// before the loop, so only the calls are timed.
void BM_GetIndexHtml(benchmark::State &state) {
  const ostrel::embedded_assets::AssetSource assets;
  for (auto _ : state) {
    auto bytes = assets.get("/index.html");
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_GetIndexHtml);

void BM_FindMiss(benchmark::State &state) {
  const ostrel::embedded_assets::AssetSource assets;
  for (auto _ : state) benchmark::DoNotOptimize(assets.find("/assets/route-that-is-not-a-file"));
}
BENCHMARK(BM_FindMiss);

// The policy text is also built once up front, so its cost is not part of the response's time.
void BM_ServeRoot(benchmark::State &state) {
  const ostrel::embedded_assets::AssetSource assets;
  const std::string policy = ostrel::app_config::content_security_policy();
  for (auto _ : state) {
    auto response = ostrel::embedded_assets::serve_asset(assets, "/", policy);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_ServeRoot);

}  // namespace

BENCHMARK_MAIN();
