// After a burst of large requests the idle host gives its memory back: the
// buffers of the requests do not stay in the allocator of its workers.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "../app/app_harness.hpp"
#include "support/base64.hpp"

namespace ostrel::testlib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Measures the harness process from outside, through the memory figures Linux keeps under /proc,
// while it handles large requests. One test compares resident memory at rest before and after a
// burst; the other compares the peak during a single save with the size of its request. Each
// starts its own harness, so the figures do not mix, and both are skipped under the sanitizers,
// whose allocators would distort them.
long rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  // No such line, for instance because the process has ended, gives -1; the check on the starting
  // value catches that.
  return -1;
}

// A fixed seed gives the same bytes on each run, so a failure can be repeated.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto &c : out) c = static_cast<char>(gen());
  return out;
}

TEST(LargeRequestsMemory, TheIdleHostComesBackToItsStart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators hold freed memory on purpose";
#endif
  // Allowance for memory that a host at rest may still hold beyond its starting figure.
  constexpr long kSlackMiB = 50;
  TempHomes homes;
  TempDir dir;
  HarnessClient client{{}};
  const fs::path ws = dir.path() / "ws";
  fs::create_directories(ws);
  const std::string small = support::encode_base64(std::string_view("warm"));
  // One small request comes first, so whatever the host sets up on first use is already part of
  // the starting figure.
  ASSERT_TRUE(client.invoke("stage_chat_attachment", {{"directory", ws.string()}, {"name", "w"}, {"base64", small}}).ok);
  std::this_thread::sleep_for(1500ms);  // past the pools' quiet time
  const long start = rss_mib(client.pid());
  ASSERT_GT(start, 0);

  // Base64 turns 4 MiB into about 5.3 MiB of text. A round sends it 24 times, three in each of six
  // folders and once in each of six attachments, about 128 MiB.
  const std::string big = support::encode_base64(random_bytes(4 << 20, 1));
  Json bytes = Json::array();
  for (unsigned char c : random_bytes(1 << 20, 2)) bytes.push_back(c);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::int64_t> ids;
    for (int k = 0; k < 6; ++k) {
      Json files = Json::array();
      for (int j = 0; j < 3; ++j) files.push_back(Json::array({"d/f" + std::to_string(j), big}));
      const std::string tag = std::to_string(round) + "-" + std::to_string(k);
      ids.push_back(client.send({{"op", "invoke"},
                                 {"command", "stage_chat_folder"},
                                 {"args", {{"directory", ws.string()}, {"name", "F" + tag}, {"files", files}}}}));
      ids.push_back(client.send({{"op", "invoke"},
                                 {"command", "stage_chat_attachment"},
                                 {"args", {{"directory", ws.string()}, {"name", "a" + tag}, {"base64", big}}}}));
    }
    for (int k = 0; k < 3; ++k) {
      const std::string saved = (dir.path() / ("saved" + std::to_string(round) + std::to_string(k))).string();
      // The panel answer must be in place before the save that takes it is sent.
      client.call({{"op", "dialog"}, {"answers", {{{"paths", {saved}}}}}});
      ids.push_back(client.send({{"op", "invoke"},
                                 {"command", "save_drive_file"},
                                 {"args", {{"suggestedName", "x.bin"}, {"bytes", bytes}}}}));
    }
    // Waiting starts only after the whole round has been sent, so its 15 requests can overlap in
    // the host.
    for (auto id : ids) {
      const Invoked answer = HarnessClient::to_invoked(client.wait(id, 120s));
      ASSERT_TRUE(answer.ok) << answer.error.value_or(answer.protocol_error.value_or(""));
    }
  }

  long idle = rss_mib(client.pid());
  // Memory may be returned with a delay, so this polls for up to 100 × 200 ms, 20 seconds, and
  // stops as soon as the figure is within the allowance.
  for (int i = 0; i < 100 && idle > start + kSlackMiB; ++i) {
    std::this_thread::sleep_for(200ms);
    idle = rss_mib(client.pid());
  }
  EXPECT_LE(idle, start + kSlackMiB) << "started at " << start << " MiB";
}

// Unlike rss_mib this stays in KiB, and it reads the highest resident size so far, not the current
// one.
long peak_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A file saved from an array of byte values costs the host about a byte per
// byte, not a JSON value per byte: the harness's peak stays within a small
// multiple of the request's own line.
TEST(LargeRequestsMemory, AByteArrayCostsAboutItsOwnSize) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators and shadow memory are not the host's";
#endif
  TempHomes homes;
  TempDir dir;
  HarnessClient client{{}};
  const std::string file = random_bytes(12 << 20, 3);
  Json bytes = Json::array();
  for (unsigned char c : file) bytes.push_back(c);
  Json request{{"op", "invoke"},
               {"command", "save_drive_file"},
               {"args", {{"suggestedName", "x.bin"}, {"bytes", std::move(bytes)}}}};
  // Measured before the request is moved away. A random byte takes about 3.6 characters with its
  // comma, so 12 MiB becomes a line of roughly 43 MiB.
  const std::size_t line = request.dump().size();
  const fs::path saved = dir.path() / "saved.bin";
  client.call({{"op", "dialog"}, {"answers", {{{"paths", {saved.string()}}}}}});
  {
    // Writing 5 here makes Linux reset the peak to the current size, so start-up does not count.
    // The block closes the stream, which flushes the write before the request is sent.
    std::ofstream reset("/proc/" + std::to_string(client.pid()) + "/clear_refs");
    reset << "5";
  }
  // Converted to KiB to match the peak. Rounding down to whole MiB can only make the measured
  // growth look larger, by less than 1 MiB.
  const long before = rss_mib(client.pid()) * 1024;
  const Invoked answer = HarnessClient::to_invoked(client.wait(client.send(std::move(request)), 120s));
  ASSERT_TRUE(answer.ok) << answer.error.value_or(answer.protocol_error.value_or(""));
  const long peak = peak_kib(client.pid());
  EXPECT_EQ(read_file(saved), file);
  // The growth may reach three times the line, about 128 MiB here; a separate JSON value for each
  // of the 12 million bytes would need far more.
  EXPECT_LT(static_cast<std::size_t>(peak - before) * 1024, 3 * line)
      << "peak " << peak / 1024 << " MiB from " << before / 1024 << " MiB for a line of "
      << line / (1 << 20) << " MiB";
}

}  // namespace
}  // namespace ostrel::testlib
