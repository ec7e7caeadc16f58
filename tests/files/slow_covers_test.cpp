// Slow covers through the harness: while 200 drive_thumbnail calls wait (one
// generator held at a gate the test never opens, the rest queued for the
// thumbnail lock), quick commands still answer; a quit then ends the process
// promptly and leaves no generator behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../app/app_harness.hpp"
#include "testlib/cover_requests.hpp"

namespace ostrel::testlib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls until the condition holds; false only after a deadline that catches a hang.
template <class F>
bool eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Whether the process is gone (a zombie counts as gone).
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

std::vector<pid_t> pids_in(const fs::path &file) {
  std::vector<pid_t> pids;
  if (!fs::exists(file)) return pids;
  std::istringstream lines(read_file(file));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) pids.push_back(static_cast<pid_t>(std::stoi(line)));
  return pids;
}

TEST(SlowCovers, QuickCommandsAnswerWhileCoversWaitAndAQuitEndsThem) {
  TempHomes homes;
  TempDir dir;
  // The stand-in generator notes its pid, then waits at a gate that never opens.
  const fs::path started = dir.path() / "started";
  const fs::path gate = dir.path() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const fs::path generator = dir.path() / "generator";
  write_file(generator, "#!/bin/sh\necho $$ >> " + started.string() + "\nexec cat " +
                            gate.string() + " > /dev/null\n");
  ASSERT_EQ(::chmod(generator.c_str(), 0755), 0);
  write_file(dir.path() / "Notes.md", "");

  HarnessClient client{{"--thumbnailer", generator.string()}};
  constexpr int kCovers = 200;
  send_covers(client, kCovers);
  ASSERT_TRUE(eventually([&] { return !pids_in(started).empty(); }));

  // The covers are still queued (one generator, held at the gate), yet
  // commands that need a task and a blocking job answer.
  Invoked found = client.invoke("search_workspace_files",
                                {{"directory", dir.path().string()}, {"query", "notes"}});
  EXPECT_EQ(found.json, R"(["Notes.md"])");
  Invoked valid =
      client.invoke("validate_meeting_export_directory", {{"directory", dir.path().string()}});
  EXPECT_TRUE(valid.ok) << valid.error.value_or("");
  const auto generators = pids_in(started);
  ASSERT_EQ(generators.size(), 1u) << "one thumbnail is made at a time";
  EXPECT_FALSE(gone(generators[0])) << "the first cover is still being made";

  // The quit does not wait for the covers: the running generator is stopped,
  // the queued covers are dropped. The bound only catches a hang, and lies
  // below the generator's own 10 s time-out, which is not what ends it.
  EXPECT_EQ(client.shutdown(8s), 0);
  EXPECT_TRUE(eventually([&] { return gone(generators[0]); })) << "the generator outlived the host";
  EXPECT_EQ(pids_in(started).size(), 1u) << "a queued cover started after the quit";
}

}  // namespace
}  // namespace ostrel::testlib
