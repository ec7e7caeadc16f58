// How long a quick command takes from another window while one window sends
// a large body, on the desktop backend with real WebKit pages: the fake
// desktop program's load page sends a 64 MiB and a 200 MiB JSON body and a
// body holding a 20 MB byte array, one after the other, while its pinger
// window calls a quick command every 10 ms and times each call. The idle
// phase, with no body at all, is the baseline.
//
//   bench_desktop_ipc_latency

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/process.hpp"
#include "support/json/json.hpp"
#include "testlib/testlib.hpp"
#include "testlib/x_session.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ostrel::support::json::Value;

std::map<std::string, Value> read_reports(const fs::path &file) {
  std::map<std::string, Value> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto value = ostrel::support::json::parse(line);
    if (value && value->is_object() && value->contains("key") && (*value)["key"].is_string())
      out[(*value)["key"].get<std::string>()] = (*value)["value"];
  }
  return out;
}

}  // namespace

int main() {
  const fs::path program = ostrel::testlib::build_dir() / "tests" / "fake-desktop";
  if (!fs::exists(program)) {
    std::fprintf(stderr, "bench_desktop_ipc_latency: build %s first\n", program.c_str());
    return 1;
  }
  ostrel::testlib::TempDir dir;
  auto session = ostrel::testlib::XSession::start(dir.path());
  if (!session) {
    std::fprintf(stderr, "bench_desktop_ipc_latency: %s\n", session.error().c_str());
    return 1;
  }
  const fs::path report = dir / "report.jsonl";
  ostrel::platform::SpawnOptions o;
  o.program = program;
  o.args = {"--report", report.string(), "--page", "load.html?measure", "--pinger", "pinger.html"};
  o.environment = (*session)->environment(dir / "home");
  o.group = ostrel::platform::ProcessGroup::new_group;
  o.stdout_mode = ostrel::platform::Stdio::null;
  o.kill_on_drop = true;
  auto child = ostrel::platform::spawn(o);
  if (!child) {
    std::fprintf(stderr, "bench_desktop_ipc_latency: %s\n", child.error().c_str());
    return 1;
  }
  std::map<std::string, Value> reports;
  for (auto deadline = Clock::now() + std::chrono::minutes(5); Clock::now() < deadline;) {
    reports = read_reports(report);
    if (reports.contains("measured") || reports.contains("failure")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  (void)child->signal_group(SIGKILL);
  (void)child->wait();
  if (!reports.contains("measured")) {
    std::fprintf(stderr, "bench_desktop_ipc_latency: no measurement: %s\n",
                 reports.contains("failure") ? reports["failure"].dump().c_str() : "time-out");
    return 1;
  }
  const Value &sizes = reports["measured"]["sizes"];
  const Value &pauses = reports["measured"]["pauses"];
  std::printf("A quick command from another window, every 10 ms, while one window sends:\n");
  std::printf("%-18s %10s %7s %8s %8s %8s %18s\n", "", "body", "calls", "p50 ms", "p99 ms",
              "max ms", "longest pause ms");
  for (const char *phase : {"idle", "64 MiB body", "200 MiB body", "20 MB byte array"}) {
    const std::string key = std::string("latency:") + phase;
    if (!reports.contains(key)) {
      std::printf("%-18s (no calls came back)\n", phase);
      continue;
    }
    const Value &l = reports[key];
    const double body = sizes.contains(phase) ? sizes[phase]["body"].get<double>() / (1 << 20) : 0;
    const double pause = pauses.contains(phase) ? pauses[phase].get<double>() : 0;
    std::printf("%-18s %6.1f MiB %7d %8.1f %8.1f %8.1f %18.1f\n", phase, body, l["n"].get<int>(),
                l["p50"].get<double>(), l["p99"].get<double>(), l["max"].get<double>(), pause);
  }
  std::printf("(the longest pause is the host's main loop, ticking every 5 ms)\n");
  return 0;
}
