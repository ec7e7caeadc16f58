// Latency of one bootstrap run against the instant fake server laid out in
// the build tree (its daemon is started by the first run and then reused).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "server/bootstrap.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::veltan_server;

// Runs the bootstrap repeatedly against one temporary home and reports the library's mean along
// with the median and 99th percentile. resource_dir locates the server's files relative to the
// running executable, so the working directory does not matter. An untimed first run comes before
// the loop, and the home is removed at the end.
fs::path resource_dir() {
  // bench/bench_server_bootstrap -> src/resources
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "resources" /
         "veltan-server";
}

void BM_Bootstrap(benchmark::State &state) {
  std::string tmpl = (fs::temp_directory_path() / "ostrel-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path home = tmpl;
  ::unsetenv("FAKE_VELTAN_SCENARIO");
  ::unsetenv("FAKE_VELTAN_CALL_LOG");
  BootstrapRequest request{
      {resource_dir() / "bin" / "veltan-server", resource_dir()}, home, "bench-account", {}};
  BootstrapSettings settings;
  settings.endpoints = {"https://api.veltan.example", "https://llm.veltan.example", std::nullopt};

  auto warm = run_bootstrap(request, settings);
  if (!warm) {
    state.SkipWithError(warm.error().c_str());
    fs::remove_all(home);
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto result = run_bootstrap(request, settings);
    auto took =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    micros.push_back(took);
    // The library expects seconds: 2500 microseconds become 0.0025.
    state.SetIterationTime(took / 1e6);
  }
  // With no samples, size() - 1 below would wrap around, so a failure in the first timed run skips
  // the percentiles.
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) {
      // With 200 sorted samples, 0.50 picks index 100 and 0.99 index 198; the min keeps a q of 1
      // inside the vector.
      return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
  }
  fs::remove_all(home);  // the fake daemon exits when its profile is gone
}
// Manual time makes the library use the span set in the loop, so storing the samples is not
// counted.
BENCHMARK(BM_Bootstrap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
