// Slow covers: how long a quick command takes on an idle harness and while
// 200 drive_thumbnail calls wait behind a stand-in generator that takes
// 0.5 s per cover, and how long a quit then takes until the process is gone.
//
//   bench_slow_covers [covers]

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testlib/cover_requests.hpp"
#include "testlib/harness_client.hpp"
#include "testlib/testlib.hpp"

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// A PNG signature and header are all the host checks before storing.
const std::string kPng =
    std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x02\x08\x06\0\0\0", 33);

// Wall-clock times of one batch of calls, in milliseconds.
struct Figures {
  double median = 0, worst = 0;
};

// Runs the searches one after another, so each sample is the full round trip of a single call.
// `calls` must be at least 1, since the median and the worst are read from the samples without a
// check for none.
Figures quick_calls(testlib::HarnessClient &client, const std::filesystem::path &dir, int calls) {
  std::vector<double> took;
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    auto found =
        client.invoke("search_workspace_files", {{"directory", dir.string()}, {"query", "notes"}});
    took.push_back(Ms(Clock::now() - start).count());
    // A failed search is reported but its time stays among the samples.
    if (!found.ok) std::fprintf(stderr, "search failed: %s\n", found.error.value_or("").c_str());
  }
  std::sort(took.begin(), took.end());
  // With 20 samples this takes index 10, the upper of the two middle values, not their mean; the
  // last one after sorting is the slowest.
  return {took[took.size() / 2], took.back()};
}

// A file that does not exist yet counts as 0, which lets main poll for the first generator before
// anything has been written.
std::size_t lines_in(const std::filesystem::path &file) {
  if (!std::filesystem::exists(file)) return 0;
  auto text = testlib::read_file(file);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

int main(int argc, char **argv) {
  const int covers = argc > 1 ? std::atoi(argv[1]) : 200;
  testlib::TempDir dir;
  ::setenv("HOME", (dir.path() / "home").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  std::filesystem::create_directories(dir.path() / "home");
  testlib::write_file(dir.path() / "Notes.md", "");
  testlib::write_file(dir.path() / "out.png", kPng);
  const auto started = dir.path() / "started";
  const auto generator = dir.path() / "generator";
  // The script appends its process id before it sleeps, so a line in `started` marks a generator
  // that has begun, not one that has finished. Only after the half second does it copy the
  // picture, into the folder given as $5 under the base name of $6 plus ".png".
  testlib::write_file(generator, "#!/bin/sh\necho $$ >> " + started.string() + "\nsleep 0.5\ncp " +
                                     (dir.path() / "out.png").string() +
                                     " \"$5/$(basename \"$6\").png\"\n");
  ::chmod(generator.c_str(), 0755);

  testlib::HarnessClient client{{"--thumbnailer", generator.string()}};
  const Figures idle = quick_calls(client, dir.path(), 20);

  // The idle batch has to be finished by now. The loaded batch waits for the first line in
  // `started`, so that it is timed with a generator already launched.
  testlib::send_covers(client, covers);
  while (lines_in(started) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const Figures loaded = quick_calls(client, dir.path(), 20);
  const std::size_t made_meanwhile = lines_in(started);

  const auto quit = Clock::now();
  const int status = client.shutdown(std::chrono::seconds(60));
  const double quit_ms = Ms(Clock::now() - quit).count();

  std::printf("quick command (search_workspace_files), 20 calls each\n");
  std::printf("  idle host:                      median %7.1f ms  worst %7.1f ms\n", idle.median,
              idle.worst);
  std::printf("  %3d covers queued (0.5 s each): median %7.1f ms  worst %7.1f ms\n", covers,
              loaded.median, loaded.worst);
  std::printf("  generators started meanwhile:   %zu (one at a time)\n", made_meanwhile);
  // With 200 covers and 3 started, 197 are shown as queued. The min keeps the unsigned subtraction
  // from wrapping below zero. The total is read again here, after the shutdown, so it includes
  // generators begun since the loaded batch.
  std::printf(
      "quit with %zu covers still queued: %.1f ms to exit (status %d), %zu generators in all\n",
      covers - std::min<std::size_t>(made_meanwhile, covers), quit_ms, status, lines_in(started));
  return status == 0 ? 0 : 1;
}
