// Start-up of the desktop program to the first finished load of index.html,
// against a minimal WebKitGTK program that loads the same page from a custom
// scheme, and the memory of each program's whole process tree (its web and
// network processes too) once it has been idle for five seconds (long enough
// for the web process's memory to settle, so runs vary little).
//
// The two run as pairs, one fresh process each, back to back on a private
// Xvfb with a private session bus, the order swapped every pair; the next
// run starts only once the whole process tree of the last one is gone. The
// figure is the median of the pairs' ratios, so a change in the machine's
// load between pairs moves both of a pair alike; the load is printed beside
// it.
//
//   bench_desktop_startup [--pairs N] [--no-memory] [--cpus LIST]

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "desktop_session.hpp"
#include "side_by_side.hpp"

namespace {

using ostrel::bench::Clock;
constexpr int kDefaultPairs = 30;

// --- The process tree of a child. ---
std::optional<long> status_kib(pid_t pid, const std::string &file, const std::string &key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return std::nullopt;
}

std::vector<pid_t> tree_of(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    children[ppid].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (pid_t child : children[tree[i]]) tree.push_back(child);
  return tree;
}

struct TreeMemory {
  double host_rss_mib = 0;  // the program's own process
  double rss_mib = 0;       // summed over the tree
  double pss_mib = 0;       // summed over the tree, shared pages split
  int processes = 0;
};

TreeMemory measure_tree(pid_t root) {
  TreeMemory m;
  for (pid_t pid : tree_of(root)) {
    auto rss = status_kib(pid, "status", "VmRSS:");
    auto pss = status_kib(pid, "smaps_rollup", "Pss:");
    if (!rss || !pss) continue;
    if (pid == root) m.host_rss_mib = static_cast<double>(*rss) / 1024.0;
    m.rss_mib += static_cast<double>(*rss) / 1024.0;
    m.pss_mib += static_cast<double>(*pss) / 1024.0;
    ++m.processes;
  }
  return m;
}

// --- One run of one program. ---
struct Program {
  std::string name;
  std::filesystem::path path;
  std::vector<std::string> args;
};

struct Sample {
  double seconds = 0;
  TreeMemory memory;
};

std::optional<Sample> run_once(const ostrel::platform::Environment &env, const Program &program,
                               bool with_memory, std::string &error) {
  const auto started = Clock::now();
  auto running = ostrel::bench::start_program(env, program.path, program.args);
  if (!running) {
    error = running.error();
    return std::nullopt;
  }
  auto &out = running->out;
  std::string buffer;
  // The desktop program's own log lines share standard output.
  auto next_report = [&](std::string_view report, Clock::time_point deadline) {
    while (auto line = ostrel::bench::read_line(out.get(), deadline, buffer))
      if (*line == report) return true;
    return false;
  };
  Sample sample;
  const bool loaded = next_report("loaded", started + std::chrono::seconds(60));
  sample.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  bool idle = loaded;
  if (loaded && with_memory) {
    idle = next_report("idle", Clock::now() + std::chrono::seconds(30));
    if (idle) sample.memory = measure_tree(running->child.pid());
  }
  ostrel::bench::end_program(*running);
  if (!idle) {
    error = program.name + " did not report its load";
    return std::nullopt;
  }
  return sample;
}

template <class Field>
std::vector<double> field_of(const std::vector<Sample> &samples, Field field) {
  std::vector<double> values;
  for (const auto &s : samples) values.push_back(field(s));
  return values;
}

}  // namespace

int main(int argc, char **argv) {
  int pairs = kDefaultPairs;
  bool with_memory = true;
  const char *cpus = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) {
      pairs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--cpus") == 0 && i + 1 < argc) {
      cpus = argv[++i];
    } else if (std::strcmp(argv[i], "--no-memory") == 0) {
      with_memory = false;
    } else {
      std::fprintf(stderr, "usage: %s [--pairs N] [--no-memory] [--cpus LIST]\n", argv[0]);
      return 2;
    }
  }
  const std::string pinned = ostrel::bench::pin_cpus(cpus);
  auto desktop = ostrel::bench::start_desktop_session("bench_desktop_startup");
  if (!desktop) return 1;
  const auto &env = desktop->environment;
  const auto &here = desktop->programs;
  const Program programs[] = {
      {"ostrel-desktop", here / "bench_startup_desktop", {}},
      {"minimal-webkitgtk", here / "bench_startup_minimal", {OSTREL_DIST_DIR}},
  };
  ostrel::bench::print_load("at start");
  std::printf("every program runs on %s\n", pinned.c_str());
  // One unmeasured run of each fills the page cache and the font caches.
  std::string error;
  for (const auto &program : programs)
    if (!run_once(env, program, false, error)) {
      std::fprintf(stderr, "bench_desktop_startup: %s\n", error.c_str());
      return 1;
    }
  std::vector<Sample> samples[2];
  for (int pair = 0; pair < pairs && error.empty(); ++pair) {
    std::optional<Sample> got[2];
    for (int turn = 0; turn < 2 && error.empty(); ++turn) {
      const int p = (pair + turn) % 2;
      // One retry: on a busy machine a web process now and then starts too late.
      got[p] = run_once(env, programs[p], with_memory, error);
      if (!got[p]) {
        error.clear();
        got[p] = run_once(env, programs[p], with_memory, error);
      }
    }
    if (got[0] && got[1])
      for (int p = 0; p < 2; ++p) samples[p].push_back(*got[p]);
  }
  ostrel::bench::print_load("at end");
  int code = 0;
  if (!error.empty()) {
    std::fprintf(stderr, "bench_desktop_startup: %s\n", error.c_str());
    code = 1;
  } else {
    using ostrel::bench::median;
    const auto &desktop = samples[0], &minimal = samples[1];
    auto seconds = [](const Sample &s) { return s.seconds * 1000; };
    std::printf("start-up to index.html loaded, %zu pairs, order swapped every pair:\n",
                desktop.size());
    for (int p = 0; p < 2; ++p) {
      auto ms = field_of(samples[p], seconds);
      std::printf("  %-18s median %7.1f ms (quartiles %.1f to %.1f)\n", programs[p].name.c_str(),
                  median(ms), ostrel::bench::quantile(ms, 0.25), ostrel::bench::quantile(ms, 0.75));
    }
    auto ratios = ostrel::bench::pairwise_ratios(field_of(desktop, seconds),
                                                 field_of(minimal, seconds));
    std::printf("start-up: %s the minimal program (median of pairwise ratios; goal <= 1.05x)\n",
                ostrel::bench::ratio_text(ratios).c_str());
    if (with_memory) {
      auto tree_rss = [](const Sample &s) { return s.memory.rss_mib; };
      auto tree_pss = [](const Sample &s) { return s.memory.pss_mib; };
      auto host_rss = [](const Sample &s) { return s.memory.host_rss_mib; };
      std::printf("idle process tree (%d processes; median): RSS %.1f MiB against %.1f, PSS %.1f "
                  "MiB against %.1f; the host process alone %.1f MiB against %.1f\n",
                  desktop.front().memory.processes, median(field_of(desktop, tree_rss)),
                  median(field_of(minimal, tree_rss)), median(field_of(desktop, tree_pss)),
                  median(field_of(minimal, tree_pss)), median(field_of(desktop, host_rss)),
                  median(field_of(minimal, host_rss)));
    }
  }
  desktop.reset();
  return code;
}
