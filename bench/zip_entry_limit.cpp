// The cost of an archive of many entries in few bytes: 10k, 100k, 1M and 5M
// entries (47 bytes each, every one naming the same empty file), and one
// whose end record is repeated. The project's figure is the Workbench
// extraction of the spooled package (extract_zip_file_to, which refuses
// above 10,000 entries); the baseline is libzip opening the same file, which
// is what the extraction did first before its count was read from the end
// records. Each runs in a fresh child process; printed: its peak resident
// memory over what it had when it started (ru_maxrss), the wall time, and
// the answer.
//
//   bench_zip_entry_limit [--dir DIR]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "testlib/zip_shapes.hpp"
#include "workbench/packages/staging.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Figure {
  long peak_kib = 0;
  double seconds = 0;
  std::string answer;
};

long max_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs `work` in a child and reads back its figure.
Figure measure(const std::function<std::string()> &work) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {0, 0, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const long idle = max_rss_kib();
    const auto started = Clock::now();
    std::string answer = work();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const std::string line =
        std::to_string(max_rss_kib() - idle) + " " + std::to_string(seconds) + " " + answer;
    (void)!::write(pipe_fds[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string line;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Figure figure;
  char answer[1024] = {0};
  if (std::sscanf(line.c_str(), "%ld %lf %1023[^\n]", &figure.peak_kib, &figure.seconds, answer) < 2)
    figure.answer = "the child gave no figure";
  else
    figure.answer = answer;
  return figure;
}

std::string ours(const fs::path &package, const fs::path &into) {
  const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  auto status = ostrel::workbench_sidecar_installer::extract_zip_file_to(fd, into);
  ::close(fd);
  return status ? "unpacked" : status.error();
}

std::string libzip_open(const fs::path &package) {
  int error = 0;
  zip_t *archive = zip_open(package.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    std::string text = std::string("refused: ") + zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
  }
  std::string text = "opened, " + std::to_string(zip_get_num_entries(archive, 0)) + " entries";
  zip_discard(archive);
  return text;
}

void report(const char *what, const Figure &figure) {
  std::printf("  %-12s peak +%7.1f MiB  %9.1f ms  %s\n", what, static_cast<double>(figure.peak_kib) / 1024,
              figure.seconds * 1000, figure.answer.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  fs::path base = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--dir") == 0) base = argv[++i];
  std::string tmpl = (base / "bench-zip-entries-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;

  struct Run {
    const char *name;
    ostrel::testlib::ZipShape shape;
  } runs[] = {
      {"10k entries", {.headers = 10000}},
      {"100k entries", {.headers = 100000, .zip64 = true}},
      {"1M entries", {.headers = 1000000, .zip64 = true}},
      {"5M entries", {.headers = 5000000, .zip64 = true}},
      {"10k entries, 50 end records", {.headers = 10000, .extra_end_records = 49}},
  };
  for (const auto &run : runs) {
    const fs::path package = dir / "package.zip";
    ostrel::testlib::write_zip_shape(package, run.shape);
    std::printf("%s (%.1f MiB)\n", run.name, static_cast<double>(fs::file_size(package)) / (1 << 20));
    report("ours", measure([&] { return ours(package, dir / "out"); }));
    report("libzip open", measure([&] { return libzip_open(package); }));
    std::error_code ec;
    fs::remove_all(dir / "out", ec);
    fs::remove(package, ec);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
