// read_drive_upload_file of a large picked file: time per read and the peak
// resident-set growth, which should be one buffer of the file's size (no
// doubling copies). The size in MB is the benchmark's argument.
//
//   bench_drive_upload_read --benchmark_filter=ReadDriveUploadFile

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/drive/files.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel::Result;

// Answers every open panel with one fixed path.
class FixedDialogs : public ostrel::shell::Dialogs {
 public:
  explicit FixedDialogs(fs::path path) : path_(std::move(path)) {}
  // The options are ignored, so the picker gets the benchmark's file without a window or a user.
  Result<std::optional<std::vector<fs::path>>> open(
      const ostrel::shell::FileDialogOptions &) override {
    return std::optional(std::vector<fs::path>{path_});
  }
  // A success that holds no path, not an error.
  Result<std::optional<fs::path>> save(const ostrel::shell::FileDialogOptions &) override {
    return std::optional<fs::path>();
  }
  Result<bool> message(const ostrel::shell::MessageDialogOptions &) override { return false; }

 private:
  fs::path path_;
};

// On Linux ru_maxrss is in KiB and is a high-water mark: it never falls when memory is freed.
long peak_rss_kib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ReadDriveUploadFile(benchmark::State &state) {
  const auto megabytes = static_cast<std::size_t>(state.range(0));
  std::string dir_template = (fs::temp_directory_path() / "ostrel-bench-XXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr) return state.SkipWithError("mkdtemp failed");
  const fs::path dir = dir_template;
  const fs::path file = dir / "large.bin";
  {
    // The file is written from a single 1 MiB block, since building it whole in memory would raise
    // the peak beforehand and hide the growth caused by the reads. The inner scope closes the
    // stream, so all data is flushed before file_size is asked.
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1024 * 1024);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
    for (std::size_t i = 0; i < megabytes; ++i)
      out.write(block.data(), static_cast<long>(block.size()));
  }
  const std::uint64_t size = fs::file_size(file);

  ostrel::drive_files::DriveUploadSelection selection;
  FixedDialogs dialogs(file);
  // The read below finds the file through this selection, under the same "bench" key and the
  // file's name, so picking has to come first.
  if (auto picked = ostrel::drive_files::pick_drive_upload_items(dialogs, selection, "bench");
      !picked)
    return state.SkipWithError(picked.error().c_str());

  // Sampled after all setup, so that only what the reads add to the peak counts as growth.
  const long before = peak_rss_kib();
  std::size_t capacity = 0;
  for (auto _ : state) {
    auto bytes = ostrel::drive_files::read_drive_upload_file(selection, "bench", "large.bin");
    if (!bytes) return state.SkipWithError(bytes.error().c_str());
    // Capacity, not size, shows over-allocation: a buffer grown by doubling to 128 MiB for a 100
    // MiB file would give 1.28 bytes per file byte, an exact one 1.0.
    capacity = bytes->capacity();
    benchmark::DoNotOptimize(bytes->data());
  }
  const double growth_mib = static_cast<double>(peak_rss_kib() - before) / 1024.0;
  state.counters["file_MiB"] = static_cast<double>(size) / (1024.0 * 1024.0);
  state.counters["peak_rss_growth_MiB"] = growth_mib;
  state.counters["buffer_per_file_byte"] =
      static_cast<double>(capacity) / static_cast<double>(size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));

  std::error_code ec;
  fs::remove_all(dir, ec);
}
// The fixed iteration count spares the trial runs that would otherwise raise the peak before the
// reported one.
BENCHMARK(BM_ReadDriveUploadFile)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
