// Verification of a cached update package against `minisign -V`, on the same
// file and signature: a package of 1 GiB (by default) signed in minisign's
// prehashed form. The project's figure is a fresh process that loads the
// cache (UpdateCache::load: the manifest, then the package streamed through
// BLAKE2b-512 and the signature checks); the baseline is `minisign -V -q` on
// the package and its .minisig. The two run alternately, each round in the
// other order, after one unmeasured run of each that fills the page cache.
// Printed: median wall time and peak resident memory (VmHWM, sampled until
// the process ends) of each, and the ratios. A running host pays no process
// start-up for its check, so the load is also timed inside this process
// (warm, as in the host), each time beside a `minisign -V` process; that
// figure is the median of the pairs' ratios. The machine's load is printed
// at the start and the end.
//
//   bench_update_verify [--size-mib N] [--rounds N] [--dir DIR]

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "side_by_side.hpp"
#include "support/base64.hpp"
#include "update/desktop_update_cache.hpp"

extern char **environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ostrel::desktop_update_cache::ArtifactIdentity;
using ostrel::desktop_update_cache::UpdateCache;

constexpr const char *kMinisign = "/usr/bin/minisign";

std::string read_text(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_text(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// --- Child: the project's verification. ---
int verify_child(const fs::path &dir) {
  auto identity = ArtifactIdentity::from_json(read_text(dir / "manifest.json"));
  if (!identity) return 3;
  auto loaded = UpdateCache(dir).load(*identity);
  if (!loaded || !loaded->has_value()) {
    std::fprintf(stderr, "verification failed: %s\n",
                 loaded ? "nothing cached" : loaded.error().c_str());
    return 1;
  }
  return 0;
}

// --- Parent: the package, a key and a signature in minisign's text forms. ---
struct Signer {
  EVP_PKEY *key = nullptr;
  std::array<std::uint8_t, 8> key_id{};

  Signer() {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    RAND_bytes(key_id.data(), static_cast<int>(key_id.size()));
  }
  ~Signer() { EVP_PKEY_free(key); }

  std::vector<std::uint8_t> sign(const std::uint8_t *data, std::size_t size) const {
    std::vector<std::uint8_t> sig(64);
    std::size_t len = sig.size();
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, sig.data(), &len, data, size);
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  std::string public_key_text() const {
    std::array<std::uint8_t, 32> pub{};
    std::size_t len = pub.size();
    EVP_PKEY_get_raw_public_key(key, pub.data(), &len);
    std::vector<std::uint8_t> line{'E', 'd'};
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), pub.begin(), pub.end());
    return "untrusted comment: minisign public key\n" + ostrel::support::encode_base64(line) + "\n";
  }
  // The prehashed ("ED") signature file of data whose BLAKE2b-512 is digest.
  std::string signature_text(const std::array<std::uint8_t, 64> &digest) const {
    auto sig = sign(digest.data(), digest.size());
    std::vector<std::uint8_t> line{'E', 'D'};
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    const std::string trusted = "timestamp:1767225600\tfile:package\thashed";
    std::vector<std::uint8_t> global_data(sig.begin(), sig.end());
    global_data.insert(global_data.end(), trusted.begin(), trusted.end());
    auto global = sign(global_data.data(), global_data.size());
    return "untrusted comment: signature from the update benchmark\n" +
           ostrel::support::encode_base64(line) + "\ntrusted comment: " + trusted + "\n" +
           ostrel::support::encode_base64(global) + "\n";
  }
};

// Pseudo-random bytes (xorshift64*), written and hashed a MiB at a time.
bool write_package(const fs::path &path, std::uint64_t mib, std::array<std::uint8_t, 64> &digest) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr);
  std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  bool good = true;
  for (std::uint64_t m = 0; m < mib && good; ++m) {
    for (auto &word : block) {
      x ^= x >> 12;
      x ^= x << 25;
      x ^= x >> 27;
      word = x * 0x2545F4914F6CDD1Dull;
    }
    const auto *bytes = reinterpret_cast<const char *>(block.data());
    std::size_t size = block.size() * sizeof(std::uint64_t);
    EVP_DigestUpdate(ctx, bytes, size);
    for (std::size_t done = 0; done < size && good;) {
      ssize_t n = ::write(fd, bytes + done, size - done);
      good = n > 0;
      if (good) done += static_cast<std::size_t>(n);
    }
  }
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest.data(), &len);
  EVP_MD_CTX_free(ctx);
  return ::close(fd) == 0 && good;
}

struct Run {
  double ms = 0;
  long peak_kib = -1;
  bool ok = false;
};

long vm_hwm_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;  // gone, or a zombie without memory
}

// One fresh process; its peak is its own VmHWM, sampled until it ends (the
// rusage of a child also counts the memory of the process that spawned it).
Run measure(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  Run run;
  const auto started = Clock::now();
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
  int status = 0;
  for (;;) {
    if (long hwm = vm_hwm_kib(pid); hwm > run.peak_kib) run.peak_kib = hwm;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  run.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// One load of the cache inside this process, as a running host does it.
// `direct_read_max` 0 sends even a small package through the reader's ring.
Run measure_in_process(const fs::path &cache, const ArtifactIdentity &identity, long &faults,
                       std::uint64_t direct_read_max = ostrel::desktop_update_cache::kDirectReadMax) {
  Run run;
  const long faults_before = minor_faults();
  const auto started = Clock::now();
  auto loaded = UpdateCache(cache, ostrel::desktop_update_cache::available_space, direct_read_max)
                    .load(identity);
  run.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  faults = minor_faults() - faults_before;
  run.ok = loaded.ok() && loaded->has_value();
  return run;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return verify_child(argv[2]);

  std::uint64_t size_mib = 1024;
  int rounds = 7;
  fs::path base = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--size-mib") size_mib = std::stoull(argv[i + 1]);
    if (a == "--rounds") rounds = std::stoi(argv[i + 1]);
    if (a == "--dir") base = argv[i + 1];
  }
  if (::access(kMinisign, X_OK) != 0) {
    std::fprintf(stderr, "bench_update_verify: %s is missing (scripts/setup installs it)\n",
                 kMinisign);
    return 1;
  }
  std::string tmpl = (base / "ostrel-bench-verify-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path dir = tmpl;
  const fs::path cache = dir / "cache";
  fs::create_directories(cache);

  Signer signer;
  std::array<std::uint8_t, 64> digest{};
  std::printf("writing a %llu MiB package in %s\n", static_cast<unsigned long long>(size_mib),
              cache.c_str());
  if (!write_package(cache / "package", size_mib, digest)) {
    std::fprintf(stderr, "bench_update_verify: cannot write the package\n");
    fs::remove_all(dir);
    return 1;
  }
  const std::string key_text = signer.public_key_text();
  const std::string signature_text = signer.signature_text(digest);
  ArtifactIdentity identity{"2.0.0",
                            "linux-x86_64",
                            "linux",
                            "x86_64",
                            ostrel::support::encode_base64(signature_text),
                            ostrel::support::encode_base64(key_text)};
  write_text(dir / "key.pub", key_text);
  write_text(dir / "package.minisig", signature_text);
  write_text(cache / "manifest.json", identity.to_json());

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> ostrel_args{self, "--child", cache.string()};
  const std::vector<std::string> minisign_args{kMinisign,
                                               "-V",
                                               "-q",
                                               "-p",
                                               (dir / "key.pub").string(),
                                               "-m",
                                               (cache / "package").string(),
                                               "-x",
                                               (dir / "package.minisig").string()};
  ostrel::bench::print_load("at start");
  int code = 0;
  long faults = 0;
  if (!measure(ostrel_args).ok || !measure(minisign_args).ok ||
      !measure_in_process(cache, identity, faults).ok) {
    std::fprintf(stderr, "bench_update_verify: a warm-up verification failed\n");
    code = 1;
  }
  std::vector<double> ours_ms, ours_kib, base_ms, base_kib;
  for (int r = 0; r < rounds && code == 0; ++r) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool ours = (r + turn) % 2 == 0;
      Run run = measure(ours ? ostrel_args : minisign_args);
      if (!run.ok) {
        std::fprintf(stderr, "bench_update_verify: %s failed\n", ours ? "ostrel" : "minisign");
        code = 1;
        break;
      }
      (ours ? ours_ms : base_ms).push_back(run.ms);
      (ours ? ours_kib : base_kib).push_back(static_cast<double>(run.peak_kib));
    }
  }
  std::vector<double> inside_ms, beside_ms, inside_faults, ring_ms, ring_faults;
  for (int r = 0; r < rounds && code == 0; ++r) {
    Run inside, beside, ring;
    long faults_ring = 0;
    for (int turn = 0; turn < 3; ++turn) {
      const int which = (r + turn) % 3;
      if (which == 0) inside = measure_in_process(cache, identity, faults);
      if (which == 1) beside = measure(minisign_args);
      if (which == 2) ring = measure_in_process(cache, identity, faults_ring, 0);
    }
    ring_ms.push_back(ring.ms);
    ring_faults.push_back(static_cast<double>(faults_ring));
    if (!inside.ok || !beside.ok || !ring.ok) {
      std::fprintf(stderr, "bench_update_verify: an in-process round failed\n");
      code = 1;
      break;
    }
    inside_ms.push_back(inside.ms);
    beside_ms.push_back(beside.ms);
    inside_faults.push_back(static_cast<double>(faults));
  }
  ostrel::bench::print_load("at end");
  if (code == 0) {
    const double t_ours = median(ours_ms), t_base = median(base_ms);
    const double m_ours = median(ours_kib) / 1024, m_base = median(base_kib) / 1024;
    std::printf(
        "update verification, %llu MiB package, prehashed signature, %d rounds alternating\n",
        static_cast<unsigned long long>(size_mib), rounds);
    std::printf("  %-32s %10s %12s\n", "", "median ms", "peak MiB");
    std::printf("  %-32s %10.1f %12.1f\n", "ostrel (UpdateCache::load)", t_ours, m_ours);
    std::printf("  %-32s %10.1f %12.1f\n", "minisign -V", t_base, m_base);
    std::printf("  fresh processes: time ratio %.2fx, peak %.1f MiB (goal <= 16 MiB)\n",
                t_ours / t_base, m_ours);
    std::printf("  %-32s %10.1f   (%.0f minor page faults)\n", "ostrel, inside a running host",
                median(inside_ms), median(inside_faults));
    std::printf("  %-32s %10.1f   (%.0f minor page faults)\n", "  the same through the ring",
                median(ring_ms), median(ring_faults));
    std::printf("  through the ring against minisign -V:       %s\n",
                ostrel::bench::ratio_text(ostrel::bench::pairwise_ratios(ring_ms, beside_ms))
                    .c_str());
    std::printf("  inside a running host against minisign -V: %s (goal <= 1.00x)\n",
                ostrel::bench::ratio_text(ostrel::bench::pairwise_ratios(inside_ms, beside_ms))
                    .c_str());
  }
  fs::remove_all(dir);
  return code;
}
