// Installing a Workbench package from a local HTTPS peer, against the same
// work done by curl, sha256sum and unzip in sequence, for packages of 10, 100
// and 500 MB. Like is measured against like: both are fresh processes, timed
// from the first start on. Each iteration runs both, in alternating order:
//   - the project, in a fresh worker process: the install's package steps
//     (download while hashing, size and digest checks, extraction into
//     staging), timed from the worker's start until it reports the steps done
//     (project_s, against the tools); then the whole install_package (the
//     manifest, the move, the records and their flushes to disk; the running
//     half stood in by a sleeping process), timed inside the worker as
//     project_whole_install_s. Its peak is the worker's own VmHWM when the
//     steps are done.
//   - the baseline: curl -o, sha256sum, unzip -q, timed from the first start
//     to the last exit. Its peak is the largest of the three tools' own peaks,
//     as GNU time reports them in one more run of each (a peak from wait4
//     starts at the spawning process's own, which is this benchmark's).
// time_ratio is project_s over baseline_s. The machine's load is printed at
// the start and the end.
//
//   bench_workbench_install [--benchmark_...]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_target.hpp"
#include "platform/process.hpp"
#include "side_by_side.hpp"
#include "support/crypto.hpp"
#include "support/hex.hpp"
#include "testlib/https_fixture.hpp"
#include "testlib/sleeping_sidecar.hpp"
#include "testlib/test_ca.hpp"
#include "workbench/packages/download.hpp"
#include "workbench/packages/install.hpp"
#include "workbench/packages/package_url.hpp"
#include "workbench/packages/request_checks.hpp"
#include "workbench/packages/staging.hpp"

extern char **environ;

namespace {

namespace fs = std::filesystem;
namespace wb = ostrel::workbench_sidecar_installer;
using Clock = std::chrono::steady_clock;

constexpr const char *kWorkerFlag = "--install-worker";

// --- Worker: one install in a process of its own. ---

long status_kib(const char *key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}

// argv: ROOT URL SHA256 SIZE CA RESOLVE
int install_worker(char **argv) {
  const fs::path root = argv[2];
  // Every home the install may touch lies in the benchmark's own folder.
  ::setenv("HOME", (root.parent_path() / "home").c_str(), 1);
  ::setenv("OSTREL_SERVER_HOME", root.c_str(), 1);
  wb::WorkbenchSidecarInstallRequest request;
  request.workbench_id = request.workbench_code = "bench";
  request.version = "1.0.0";
  const auto &target = ostrel::platform::host_target();
  request.platform = std::string(target.workbench_platform);
  request.arch = std::string(target.workbench_arch);
  request.package_url = argv[3];
  request.package_sha256 = argv[4];
  request.package_size_bytes = std::stoull(argv[5]);
  request.manifest = {1, "bin/sidecar", "BENCH_HOST", "BENCH_PORT", "/health", "/version", 30, std::nullopt, {}};

  std::vector<ostrel::platform::Child> children;
  wb::InstallServices services = wb::default_install_services();
  services.download.ca_file = argv[6];
  services.download.resolve = {argv[7]};
  services.stop_managed = [&](const fs::path &, const std::string &, const std::string &) {
    children.clear();
    return ostrel::ok();
  };
  services.resolve_connector_resource_dir = [&](const fs::path &) -> ostrel::Result<fs::path> { return root; };
  services.start_sidecar =
      [&](const wb::SidecarLaunch &) -> ostrel::shell::Task<ostrel::Result<wb::StartedSidecar>> {
    co_return ostrel::testlib::start_sleeping_sidecar(children);
  };
  services.publish_assets = [](const fs::path &, const std::string &, const std::string &, const fs::path &,
                               const wb::WorkbenchPackageManifest &) -> ostrel::Result<wb::PublishedAssets> {
    return wb::PublishedAssets{};
  };
  const wb::ValidatedSidecarAuthContext context{"bench", "token", std::string(64, 'a'), std::nullopt};

  // The package steps alone, as the install runs them: what the three tools do.
  auto start = Clock::now();
  auto steps = [&]() -> ostrel::Status {
    auto url = OSTREL_TRY(wb::validate_package_url(request.package_url));
    const auto spool = OSTREL_TRY(wb::staging_area(root));
    auto package = OSTREL_TRY(wb::download_package(url, request.package_size_bytes, spool, services.download));
    OSTREL_TRY(wb::validate_package_size(package.size, request.package_size_bytes));
    OSTREL_TRY(wb::validate_package_digest(package.sha256, request.package_sha256));
    auto dir = OSTREL_TRY(wb::prepare_staging_dir(root, request.workbench_id, request.version));
    OSTREL_TRY(wb::extract_zip_file_to(package.file.get(), dir));
    return ostrel::ok();
  }();
  const double package_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!steps) {
    std::fprintf(stderr, "package steps failed: %s\n", steps.error().c_str());
    return 1;
  }
  const long peak = status_kib("VmHWM:");
  std::printf("steps\n");  // the parent's clock stops here
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(root, ec);

  // The whole install, records and their flushes to disk included.
  start = Clock::now();
  auto result = ostrel::shell::run_inline(wb::install_package(root, request, context, services));
  const double install_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "install failed: %s\n", result.error().c_str());
    return 1;
  }
  std::printf("result %.6f %.6f %ld\n", package_seconds, install_seconds, peak);
  std::fflush(stdout);
  return 0;
}

// --- Parent: the package, its peer, and the runs. ---

struct Run {
  bool ok = false;
  std::string output;
  double seconds_to_steps = 0;  // from the start until "steps" was read
};

// Runs argv to its end, capturing standard output.
Run run(const std::vector<std::string> &args) {
  Run out;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const auto start = Clock::now();
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return out;
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    out.output.append(buffer, static_cast<std::size_t>(n));
    if (out.seconds_to_steps == 0 && out.output.find("steps\n") != std::string::npos)
      out.seconds_to_steps = std::chrono::duration<double>(Clock::now() - start).count();
  }
  ::close(pipe_fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return out;
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

// A zip of about `megabytes` MB: 4 MiB entries, mostly incompressible with a
// compressible tail, deflated quickly, plus the sidecar's entrypoint.
bool make_package(const fs::path &path, std::size_t megabytes) {
  constexpr std::size_t kEntry = 4 << 20;
  std::vector<std::string> blocks(4, std::string(kEntry, '\0'));
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto &block : blocks)
    for (std::size_t i = 0; i < kEntry; ++i) {
      if (i < kEntry * 4 / 5) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        block[i] = static_cast<char>(x);
      } else {
        block[i] = "workbench package text "[i % 23];
      }
    }
  int error = 0;
  zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  static const std::string entrypoint = "#!/bin/sh\nexec sleep 30\n";
  zip_int64_t index = zip_file_add(archive, "bin/sidecar",
                                   zip_source_buffer(archive, entrypoint.data(), entrypoint.size(), 0), 0);
  zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, 0100755u << 16);
  // Deflate shrinks each entry to about 82 %: enough entries to reach the size.
  const std::size_t entries = (megabytes * 1000 * 1000 * 100) / (kEntry * 82) + 1;
  for (std::size_t i = 0; i < entries; ++i) {
    const auto &block = blocks[i % blocks.size()];
    auto name = "data/part-" + std::to_string(i) + ".bin";
    index = zip_file_add(archive, name.c_str(), zip_source_buffer(archive, block.data(), block.size(), 0), 0);
    if (index < 0) break;
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
  }
  return zip_close(archive) == 0;
}

std::string sha256_of_file(const fs::path &path) {
  ostrel::support::Sha256 hash;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  return ostrel::support::encode_hex(hash.finish());
}

// The package, its certificates and its server; all of it goes with the object.
struct Peer {
  ~Peer() {
    if (server) server->stop();
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  fs::path dir;
  ostrel::testlib::TestCertificates certificates;
  std::unique_ptr<ostrel::testlib::TestServer> server;
  fs::path package;
  std::string sha256;
  std::uint64_t size = 0;
};

std::unique_ptr<Peer> start_peer(std::size_t megabytes) {
  auto peer = std::make_unique<Peer>();
  std::string dir_template = (fs::temp_directory_path() / "ostrel-bench-install-XXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr) return nullptr;
  peer->dir = dir_template;
  fs::create_directories(peer->dir / "certs");
  peer->certificates = ostrel::testlib::make_test_certificates(peer->dir / "certs");
  peer->package = peer->dir / "package.zip";
  if (!make_package(peer->package, megabytes)) return nullptr;
  peer->size = fs::file_size(peer->package);
  peer->sha256 = sha256_of_file(peer->package);
  peer->server = std::make_unique<ostrel::testlib::TestServer>(peer->certificates, "pkg.test");
  const auto package = peer->package;
  const auto size = peer->size;
  peer->server->server().Get("/package.zip", [package, size](const httplib::Request &, httplib::Response &res) {
    auto file = std::make_shared<std::ifstream>(package, std::ios::binary);
    res.set_content_provider(size, "application/zip",
                             [file](size_t offset, size_t length, httplib::DataSink &sink) {
                               std::vector<char> chunk(std::min<size_t>(length, 256 * 1024));
                               file->seekg(static_cast<std::streamoff>(offset));
                               file->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                               return sink.write(chunk.data(), static_cast<size_t>(file->gcount()));
                             });
  });
  peer->server->start();
  return peer;
}

struct Figure {
  double seconds = 0;
  double peak_mib = 0;
  double install_seconds = 0;  // the project's whole install
};

std::optional<Figure> project_install(const Peer &peer, const std::string &self) {
  const auto root = peer.dir / "project-root";
  auto r = run({self, kWorkerFlag, root.string(), peer.server->url("/package.zip"), peer.sha256,
                std::to_string(peer.size), peer.certificates.ca_cert.string(), peer.server->resolve_entry()});
  std::error_code ec;
  fs::remove_all(root, ec);
  auto at = r.output.find("result ");
  if (!r.ok || at == std::string::npos) return std::nullopt;
  double seconds = 0, install_seconds = 0;
  long peak = 0;
  if (std::sscanf(r.output.c_str() + at, "result %lf %lf %ld", &seconds, &install_seconds, &peak) != 3 ||
      r.seconds_to_steps == 0)
    return std::nullopt;
  return Figure{r.seconds_to_steps, static_cast<double>(peak) / 1024.0, install_seconds};
}

std::optional<Figure> baseline_install(const Peer &peer) {
  const auto out = peer.dir / "baseline.zip";
  const auto dir = peer.dir / "baseline-root";
  const auto start = Clock::now();
  auto fetched = run({"/usr/bin/curl", "-sS", "--fail", "--cacert", peer.certificates.ca_cert.string(), "--resolve",
                      peer.server->resolve_entry(), "-o", out.string(), peer.server->url("/package.zip")});
  auto hashed = run({"/usr/bin/sha256sum", out.string()});
  auto unpacked = run({"/usr/bin/unzip", "-q", "-o", out.string(), "-d", dir.string()});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::error_code ec;
  fs::remove(out, ec);
  fs::remove_all(dir, ec);
  if (!fetched.ok || !hashed.ok || !unpacked.ok || hashed.output.rfind(peer.sha256, 0) != 0) return std::nullopt;
  return Figure{seconds, 0};
}

// The largest of the three tools' own peaks, from GNU time, in one run each.
std::optional<double> baseline_peak_mib(const Peer &peer) {
  const auto out = peer.dir / "baseline.zip";
  const auto dir = peer.dir / "baseline-root";
  const auto report = peer.dir / "peak.txt";
  const std::vector<std::vector<std::string>> tools = {
      {"/usr/bin/curl", "-sS", "--fail", "--cacert", peer.certificates.ca_cert.string(), "--resolve",
       peer.server->resolve_entry(), "-o", out.string(), peer.server->url("/package.zip")},
      {"/usr/bin/sha256sum", out.string()},
      {"/usr/bin/unzip", "-q", "-o", out.string(), "-d", dir.string()}};
  long peak = 0;
  bool good = true;
  for (const auto &tool : tools) {
    std::vector<std::string> args = {"/usr/bin/time", "-f", "%M", "-o", report.string()};
    args.insert(args.end(), tool.begin(), tool.end());
    good = good && run(args).ok;
    std::ifstream in(report);
    long kib = 0;
    good = good && static_cast<bool>(in >> kib);
    peak = std::max(peak, kib);
  }
  std::error_code ec;
  fs::remove(out, ec);
  fs::remove(report, ec);
  fs::remove_all(dir, ec);
  if (!good) return std::nullopt;
  return static_cast<double>(peak) / 1024.0;
}

std::string g_self;

void BM_Install(benchmark::State &state) {
  const auto megabytes = static_cast<std::size_t>(state.range(0));
  auto peer = start_peer(megabytes);
  if (!peer) return state.SkipWithError("cannot make the package or start its peer");
  Figure project_total, baseline_total;
  int n = 0;
  for (auto _ : state) {
    std::optional<Figure> project, baseline;
    if (n % 2 == 0) {
      project = project_install(*peer, g_self);
      baseline = baseline_install(*peer);
    } else {
      baseline = baseline_install(*peer);
      project = project_install(*peer, g_self);
    }
    if (!project) return state.SkipWithError("the project's install failed");
    if (!baseline) return state.SkipWithError("curl, sha256sum or unzip failed");
    state.SetIterationTime(project->seconds);
    project_total.seconds += project->seconds;
    project_total.install_seconds += project->install_seconds;
    project_total.peak_mib = std::max(project_total.peak_mib, project->peak_mib);
    baseline_total.seconds += baseline->seconds;
    ++n;
  }
  auto baseline_peak = baseline_peak_mib(*peer);
  if (!baseline_peak) return state.SkipWithError("GNU time could not measure the tools' peaks");
  baseline_total.peak_mib = *baseline_peak;
  state.counters["package_MB"] = static_cast<double>(peer->size) / 1e6;
  state.counters["project_s"] = project_total.seconds / n;
  state.counters["project_whole_install_s"] = project_total.install_seconds / n;
  state.counters["baseline_s"] = baseline_total.seconds / n;
  state.counters["time_ratio"] = project_total.seconds / baseline_total.seconds;
  state.counters["project_peak_MiB"] = project_total.peak_mib;
  state.counters["baseline_peak_MiB"] = baseline_total.peak_mib;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 8 && std::string(argv[1]) == kWorkerFlag) return install_worker(argv);
  g_self = fs::canonical("/proc/self/exe").string();
  benchmark::RegisterBenchmark("workbench_install/project_vs_curl_sha256sum_unzip", BM_Install)
      ->Arg(10)
      ->Arg(100)
      ->Arg(500)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(4);
  benchmark::Initialize(&argc, argv);
  ostrel::bench::print_load("at start");
  std::fflush(stdout);
  benchmark::RunSpecifiedBenchmarks();
  ostrel::bench::print_load("at end");
  benchmark::Shutdown();
  return 0;
}
