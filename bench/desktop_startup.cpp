// Start-up of the desktop program to the first finished load of index.html,
// against a minimal WebKitGTK program that loads the same page from a custom
// scheme, and the memory of each program's whole process tree (its web and
// network processes too) once it has been idle for five seconds (long enough
// for the web process's memory to settle, so runs vary little). The two
// programs run in turn, one fresh process each, on a private Xvfb with a
// private session bus, so a change in the machine's load affects both alike.
//
//   bench_desktop_startup [--benchmark_...]

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "testlib/x_session.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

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

// --- The programs' reports. ---
std::optional<std::string> read_line(int fd, Clock::time_point deadline, std::string &buffer) {
  while (true) {
    if (auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[512];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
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
                               std::string &error) {
  ostrel::platform::SpawnOptions o;
  o.program = program.path;
  o.args = program.args;
  o.environment = env;
  o.group = ostrel::platform::ProcessGroup::new_group;
  o.stdin_mode = ostrel::platform::Stdio::pipe;
  o.stdout_mode = ostrel::platform::Stdio::pipe;
  o.kill_on_drop = true;
  const auto started = Clock::now();
  auto child = ostrel::platform::spawn(o);
  if (!child) {
    error = "cannot start " + program.path.string() + ": " + child.error();
    return std::nullopt;
  }
  auto in = child->take_stdin();
  auto out = child->take_stdout();
  std::string buffer;
  // The desktop program's own log lines share standard output.
  auto next_report = [&](std::string_view report, Clock::time_point deadline) {
    while (auto line = read_line(out.get(), deadline, buffer))
      if (*line == report) return true;
    return false;
  };
  Sample sample;
  const bool loaded = next_report("loaded", started + std::chrono::seconds(60));
  sample.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const bool idle = loaded && next_report("idle", Clock::now() + std::chrono::seconds(30));
  if (idle) sample.memory = measure_tree(child->pid());
  in.reset();  // the program's cue to exit
  (void)child->wait_for(std::chrono::seconds(10));
  (void)child->signal_group(SIGKILL);  // whatever of its tree is left
  if (!idle) {
    error = program.name + " did not report its load";
    return std::nullopt;
  }
  return sample;
}

// The middle value: one run whose web process happened to collect its
// garbage later does not move the figure.
double median(const std::vector<Sample> &samples, double (*field)(const Sample &)) {
  std::vector<double> values;
  for (const auto &s : samples) values.push_back(field(s));
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double seconds_of(const Sample &s) { return s.seconds; }
double host_rss_of(const Sample &s) { return s.memory.host_rss_mib; }
double tree_rss_of(const Sample &s) { return s.memory.rss_mib; }
double tree_pss_of(const Sample &s) { return s.memory.pss_mib; }

void replay(benchmark::State &state, const std::vector<Sample> &samples, const std::string &error) {
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) state.SetIterationTime(samples[i++ % samples.size()].seconds);
  state.counters["host_rss_MiB"] = median(samples, host_rss_of);
  state.counters["tree_rss_MiB"] = median(samples, tree_rss_of);
  state.counters["tree_pss_MiB"] = median(samples, tree_pss_of);
  state.counters["processes"] = samples.front().memory.processes;
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  char tmpl[] = "/tmp/ostrel-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::perror("bench_desktop_startup: mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = tmpl;
  auto session = ostrel::testlib::XSession::start(dir);
  if (!session) {
    std::fprintf(stderr, "bench_desktop_startup: %s\n", session.error().c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 1;
  }
  const auto env = (*session)->environment(dir / "home");
  const auto here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const Program programs[] = {
      {"ostrel-desktop", here / "bench_startup_desktop", {}},
      {"minimal-webkitgtk", here / "bench_startup_minimal", {OSTREL_DIST_DIR}},
  };
  std::vector<Sample> samples[2];
  std::string errors[2];
  // In turn, so both see the same machine.
  for (int round = 0; round < kRounds; ++round)
    for (int p = 0; p < 2; ++p) {
      if (!errors[p].empty()) continue;
      // One retry: on a busy machine a web process now and then starts too late.
      auto sample = run_once(env, programs[p], errors[p]);
      if (!sample) {
        errors[p].clear();
        sample = run_once(env, programs[p], errors[p]);
      }
      if (sample) samples[p].push_back(*sample);
    }
  for (int p = 0; p < 2; ++p)
    benchmark::RegisterBenchmark(("startup_to_index_loaded/" + programs[p].name).c_str(),
                                 [&, p](benchmark::State &s) { replay(s, samples[p], errors[p]); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kRounds);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (errors[0].empty() && errors[1].empty()) {
    const auto &desktop = samples[0], &minimal = samples[1];
    std::printf("start-up (median): %.2fx the minimal program\n",
                median(desktop, seconds_of) / median(minimal, seconds_of));
    std::printf("idle process tree (median): RSS %+.1f MiB, PSS %+.1f MiB over the minimal program; "
                "the host process alone %+.1f MiB\n",
                median(desktop, tree_rss_of) - median(minimal, tree_rss_of),
                median(desktop, tree_pss_of) - median(minimal, tree_pss_of),
                median(desktop, host_rss_of) - median(minimal, host_rss_of));
  }
  session->reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return errors[0].empty() && errors[1].empty() ? 0 : 1;
}
