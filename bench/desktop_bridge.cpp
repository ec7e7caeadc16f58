// The round trip of a command through the bridge (the page's invoke, the
// ipc:// request, the dispatcher, the answer) against a bare fetch of a
// custom scheme in a minimal WebKitGTK program, on the same page
// (bench/bridge/page.hpp): a sync command against a fetch answered at once,
// an async command whose body does nothing against a fetch answered from a
// worker thread through the main loop; a real async command beside them. The
// minimal program also makes the bridge's own cross-origin fetch (another
// scheme, the bridge's headers), which tells what the protocol itself costs,
// and runs the bridge's own script against a bare host.
//
// The two programs run as pairs, one fresh process each, back to back on a
// private Xvfb with a private session bus, the order swapped every pair. Each
// page times sequential calls in batches that take turns and reports the
// median time per call; the figures are the medians of the pairs' ratios,
// with the machine's load beside them.
//
//   bench_desktop_bridge [--pairs N] [--calls N] [--batches N] [--cpus LIST]

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "desktop_session.hpp"
#include "side_by_side.hpp"
#include "support/json/json.hpp"

namespace {

using ostrel::bench::Clock;
using Figures = std::map<std::string, double>;  // way -> ms per call

struct Program {
  std::string name;
  std::filesystem::path path;
};

std::optional<Figures> run_once(const ostrel::platform::Environment &env, const Program &program,
                                const std::string &query, std::string &error) {
  auto running = ostrel::bench::start_program(env, program.path, {query});
  if (!running) {
    error = running.error();
    return std::nullopt;
  }
  std::string buffer, result;
  const auto deadline = Clock::now() + std::chrono::minutes(3);
  while (auto line = ostrel::bench::read_line(running->out.get(), deadline, buffer))
    if (line->rfind("result ", 0) == 0) {
      result = line->substr(7);
      break;
    }
  ostrel::bench::end_program(*running);
  auto value = ostrel::support::json::parse(result);
  if (!value || !value->is_object()) {
    error = program.name + " did not report its figures";
    return std::nullopt;
  }
  if (value->contains("failure")) {
    error = program.name + ": " + (*value)["failure"].dump();
    return std::nullopt;
  }
  Figures figures;
  for (const auto &[way, ms] : value->items())
    if (ms.is_number()) figures[way] = ms.get<double>();
  return figures;
}

}  // namespace

int main(int argc, char **argv) {
  int pairs = 20, calls = 1000, batches = 7;
  const char *cpus = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--cpus") == 0) cpus = argv[i + 1];
    if (std::strcmp(argv[i], "--pairs") == 0) pairs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--batches") == 0) batches = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string pinned = ostrel::bench::pin_cpus(cpus);
  auto desktop = ostrel::bench::start_desktop_session("bench_desktop_bridge");
  if (!desktop) return 1;
  const auto &env = desktop->environment;
  const auto &here = desktop->programs;
  const Program programs[] = {{"ostrel bridge", here / "bench_bridge_desktop"},
                              {"minimal fetch", here / "bench_bridge_minimal"}};
  const std::string query =
      "calls=" + std::to_string(calls) + "&batches=" + std::to_string(batches);
  ostrel::bench::print_load("at start");
  std::printf("every program runs on %s\n", pinned.c_str());
  std::vector<Figures> figures[2];
  std::string error;
  for (int pair = 0; pair < pairs && error.empty(); ++pair) {
    std::optional<Figures> got[2];
    for (int turn = 0; turn < 2 && error.empty(); ++turn) {
      const int p = (pair + turn) % 2;
      got[p] = run_once(env, programs[p], query, error);
    }
    if (got[0] && got[1])
      for (int p = 0; p < 2; ++p) figures[p].push_back(*got[p]);
  }
  ostrel::bench::print_load("at end");
  desktop.reset();
  if (!error.empty()) {
    std::fprintf(stderr, "bench_desktop_bridge: %s\n", error.c_str());
    return 1;
  }
  auto column = [](const std::vector<Figures> &runs, const std::string &way) {
    std::vector<double> values;
    for (const auto &f : runs) values.push_back(f.count(way) ? f.at(way) : 0);
    return values;
  };
  const auto &ours = figures[0], &bare = figures[1];
  std::printf("round trips per call, %d calls x %d batches a run, %zu pairs, order swapped every "
              "pair (medians, ms):\n",
              calls, batches, ours.size());
  std::printf("  %-40s %8.4f\n", "bridge, sync command", ostrel::bench::median(column(ours, "sync")));
  std::printf("  %-40s %8.4f\n", "bridge, async command, empty body", ostrel::bench::median(column(ours, "async")));
  std::printf("  %-40s %8.4f\n", "bridge, list_workbench_sidecar_status", ostrel::bench::median(column(ours, "command")));
  std::printf("  %-40s %8.4f\n", "bare fetch, answered at once", ostrel::bench::median(column(bare, "sync")));
  std::printf("  %-40s %8.4f\n", "bare fetch, answered from a worker", ostrel::bench::median(column(bare, "async")));
  std::printf("  %-40s %8.4f\n", "bare cross-origin fetch, bridge headers", ostrel::bench::median(column(bare, "cross")));
  std::printf("  %-40s %8.4f\n", "bridge script on a bare host", ostrel::bench::median(column(bare, "script")));
  using ostrel::bench::pairwise_ratios;
  using ostrel::bench::ratio_text;
  std::printf("sync bridge / bare fetch:           %s (goal <= 1.05x)\n",
              ratio_text(pairwise_ratios(column(ours, "sync"), column(bare, "sync"))).c_str());
  std::printf("async bridge / bare worker fetch:   %s (goal <= 1.05x)\n",
              ratio_text(pairwise_ratios(column(ours, "async"), column(bare, "async"))).c_str());
  std::printf("bare cross-origin / bare fetch:     %s (what the protocol's request costs)\n",
              ratio_text(pairwise_ratios(column(bare, "cross"), column(bare, "sync"))).c_str());
  std::printf("sync bridge / bare cross-origin:    %s\n",
              ratio_text(pairwise_ratios(column(ours, "sync"), column(bare, "cross"))).c_str());
  std::printf("bridge script, bare host / bare:    %s (the page's side of the bridge)\n",
              ratio_text(pairwise_ratios(column(bare, "script"), column(bare, "sync"))).c_str());
  std::printf("sync bridge / bridge script, bare:  %s (the host's side of the bridge)\n",
              ratio_text(pairwise_ratios(column(ours, "sync"), column(bare, "script"))).c_str());
  return 0;
}
