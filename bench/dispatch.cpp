// Cost of the command dispatcher in-process: a sync command whose handler
// binds a small JSON payload, and name matching over the 65 names, which
// must allocate nothing (counted with a replaced operator new).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "app/dispatch/call.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/reply.hpp"
#include "shell/headless/headless_backend.hpp"

namespace {
// Two of the benchmarks push a JSON command through app_lib::dispatch on an app with a headless
// backend, and the third only looks names up in the command index. run_dispatch holds the loop the
// first two share and counts the good answers, so a failing command shows as an error and not as a
// fast time. The replaced operator new adds to this process-wide counter, which BM_MatchAllNames
// compares before and after its loop.
std::atomic<std::size_t> allocations{0};
}  // namespace

// malloc(0) may return null, which would read as exhaustion here, so a request for zero bytes asks
// for one. Relaxed order is enough: the counter orders no other data.
__attribute__((noinline)) void *operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both forms must hand the block to free, since the operator new above takes it from malloc.
__attribute__((noinline)) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace ostrel;
using app_lib::Call;
using app_lib::Command;
using app_lib::CommandKind;
using app_lib::Reply;

// Binds three arguments as a Workbench or file command does and answers.
Reply bound(Call &call) {
  auto path = OSTREL_TRY(call.arg<std::string>("path"));
  auto pixels = OSTREL_TRY(call.optional_arg<std::uint32_t>("pixels"));
  auto cache_only = OSTREL_TRY(call.optional_arg<bool>("cacheOnly"));
  // All three arguments go into the answer: for the payload in BM_SyncDispatchWithBinding it is 64
  // + 0 + 31 (the path's length) = 95.
  return shell::Answer::ok(pixels.value_or(0) + (cache_only.value_or(false) ? 1u : 0u) +
                           path.size());
}

const Command kTable[] = {{"get_desktop_file_icon", CommandKind::Sync, bound}};

std::unique_ptr<shell::App> make_app() {
  shell::AppConfig config;
  config.identifier = "com.ostrel.bench";
  auto app = shell::Builder().build(std::move(config),
                                    std::make_shared<shell::headless::HeadlessBackend>());
  if (!app) std::abort();
  return std::move(*app);
}

void run_dispatch(benchmark::State &state, const app_lib::CommandIndex &index, const char *name,
                  shell::Json payload) {
  auto app = make_app();
  shell::CommandRequest request;
  request.command = name;
  request.payload = std::move(payload);
  request.webview_label = "main";
  std::size_t answered = 0;
  for (auto _ : state) {
    // The responder is set anew for each dispatch, while the app, command name and payload are
    // prepared once, outside the timed loop.
    request.responder = shell::Responder([&answered](shell::Answer a) {
      answered += !a.is_error();
      benchmark::DoNotOptimize(a);
    });
    bool handled = app_lib::dispatch(index, *app, request);
    benchmark::DoNotOptimize(handled);
  }
  // Each iteration must have produced one answer without an error by now; a missing or failed one
  // leaves the count short.
  if (answered != static_cast<std::size_t>(state.iterations())) state.SkipWithError("failed");
}

void BM_SyncDispatchWithBinding(benchmark::State &state) {
  // The library may call this function several times to settle on an iteration count; static
  // builds the index just once.
  static const app_lib::CommandIndex index(kTable);
  run_dispatch(
      state, index, "get_desktop_file_icon",
      shell::Json{
          {"path", "/home/user/Documents/report.pdf"}, {"pixels", 64}, {"cacheOnly", false}});
}
BENCHMARK(BM_SyncDispatchWithBinding);

// The real command table and body: the service endpoints as JSON.
void BM_ServiceEndpoints(benchmark::State &state) {
  run_dispatch(state, app_lib::application_commands(), "veltan_server_service_endpoints",
               shell::Json::object());
}
BENCHMARK(BM_ServiceEndpoints);

void BM_MatchAllNames(benchmark::State &state) {
  const auto &index = app_lib::application_commands();
  std::vector<std::string> names;
  for (const auto &command : index.commands()) {
    names.emplace_back(command.name);
    names.emplace_back(std::string(command.name) + "x");  // a miss of another length
  }
  // Read only after the names are built, because their strings and the vector allocate too.
  std::size_t before = allocations.load();
  for (auto _ : state) {
    for (const auto &name : names) benchmark::DoNotOptimize(index.find(name));
  }
  // Taken before the counters are touched: adding an entry to state.counters may itself allocate
  // and would be counted.
  std::size_t during = allocations.load() - before;
  state.counters["allocations"] = static_cast<double>(during);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
  if (during != 0) state.SkipWithError("name matching allocated");
}
BENCHMARK(BM_MatchAllNames);

}  // namespace

BENCHMARK_MAIN();
