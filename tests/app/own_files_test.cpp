// A FIFO, a socket or a folder where the host keeps a file of its own: each
// command answers with that file's error, and start-up stops with it, instead
// of hanging; a link there is not followed. The harness client's deadline (tens of seconds) only bounds a
// hang; an answer at all is what is checked.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "app_harness.hpp"
#include "program_run.hpp"
#include "support/time.hpp"
#include "testlib/obstacles.hpp"
#include "workbench/packages/registry.hpp"

namespace ostrel::testlib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Place {
  std::string what;
  std::function<std::vector<fs::path>(const fs::path &data_home, const fs::path &xdg_data, pid_t host)>
      paths;
  std::string command;
  Json args;
  // The error the command answers, for an obstacle at `path`.
  std::function<std::string(Obstacle, const fs::path &path)> error;
};

// Why an open for reading, or for writing, refuses what stands there.
std::string read_refusal(Obstacle obstacle) {
  return obstacle == Obstacle::link ? "Too many levels of symbolic links" : "not a regular file";
}
std::string write_refusal(Obstacle obstacle) {
  return obstacle == Obstacle::directory ? "Is a directory" : read_refusal(obstacle);
}

// Today's error log, and the days beside it should the date turn meanwhile.
std::vector<fs::path> error_logs(const fs::path &home) {
  std::vector<fs::path> out;
  const auto now = std::chrono::system_clock::now();
  for (const auto day : {-24h, 0h, 24h}) {
    auto civil = support::local_civil_time(now + day);
    if (civil.ok()) out.push_back(home / (support::format_compact_date(*civil) + "-error.log"));
  }
  return out;
}

const std::vector<Place> &places() {
  static const std::vector<Place> rows = {
      {"error log", [](const fs::path &home, const fs::path &, pid_t) { return error_logs(home); },
       "append_error_log", {{"payload", {{"source", "web"}, {"message", "boom"}}}},
       [](Obstacle o, const fs::path &) { return "failed to append Ostrel error log: " + write_refusal(o); }},
      {"start-up record",
       [](const fs::path &home, const fs::path &, pid_t host) {
         return std::vector<fs::path>{home / "logs" /
                                      ("startup-desktop-" + std::to_string(host) + ".jsonl")};
       },
       "veltan_startup_log_location", Json::object(),
       [](Obstacle, const fs::path &) { return std::string("STARTUP_LOG_UNAVAILABLE"); }},
      {"proxy settings",
       [](const fs::path &home, const fs::path &, pid_t) {
         return std::vector<fs::path>{home / "desktop" / "network-proxy.json"};
       },
       "veltan_network_proxy_get", Json::object(),
       [](Obstacle, const fs::path &) { return std::string("network_proxy_read_failed"); }},
      {"runtime lock",
       [](const fs::path &home, const fs::path &, pid_t) {
         return std::vector<fs::path>{home / "runtime" / "runtime.lock"};
       },
       "mark_workbench_sync_state", {{"input", {{"workbenchId", "notes"}, {"syncState", "synced"}}}},
       [](Obstacle o, const fs::path &path) {
         return "failed to open runtime lock " + path.string() + ": " + write_refusal(o);
       }},
      {"install registry",
       [](const fs::path &home, const fs::path &, pid_t) {
         return std::vector<fs::path>{workbench_sidecar_installer::registry_path(home)};
       },
       "list_installed_workbenches", Json::object(),
       [](Obstacle o, const fs::path &path) {
         return "failed to read " + path.string() + ": " + read_refusal(o);
       }},
      {"key-value store",
       [](const fs::path &, const fs::path &data, pid_t) {
         return std::vector<fs::path>{data / "com.ostrel.harness" / "own.json"};
       },
       "plugin:store|load", {{"path", "own.json"}},
       [](Obstacle o, const fs::path &path) {
         if (o == Obstacle::link) return "failed to open " + path.string() + ": " + read_refusal(o);
         return path.string() + " is not a regular file";
       }},
  };
  return rows;
}

TEST(OwnFiles, EachCommandAnswersTheErrorOfItsFile) {
  TempHomes homes;
  const fs::path data_home = homes.home() / ".ostrel-server";
  HarnessClient client{{}};
  for (const auto obstacle : {Obstacle::fifo, Obstacle::socket, Obstacle::directory, Obstacle::link}) {
    for (const auto &place : places()) {
      SCOPED_TRACE(place.what + " as a " + name_of(obstacle));
      const auto paths = place.paths(data_home, homes.data(), client.pid());
      for (const auto &path : paths) put_obstacle(path, obstacle);
      // Throws (and fails the test) when the harness does not answer in time.
      Invoked answer = client.invoke(place.command, place.args);
      ASSERT_FALSE(answer.ok) << answer.json.value_or("");
      EXPECT_EQ(answer.error_value(), place.error(obstacle, paths.back()));
      for (const auto &path : paths) fs::remove_all(path);
    }
  }
  // With the obstacles gone, the same commands work again.
  EXPECT_TRUE(client.invoke("append_error_log", places()[0].args).ok);
  EXPECT_TRUE(client.invoke("veltan_startup_log_location").ok);
  EXPECT_EQ(client.shutdown(), 0);
}

TEST(OwnFiles, StartUpStopsWithTheErrorOfItsLog) {
  for (const auto obstacle : kObstacles) {
    SCOPED_TRACE(name_of(obstacle));
    TempHomes homes;
    const fs::path log = harness_log_file(homes);
    put_obstacle(log, obstacle);
    auto [code, err] = run_to_end(build_dir() / "src" / "ostrel-harness",
                                  {"--socket", (homes.home() / "control.sock").string()});
    ASSERT_NE(code, -1) << "start-up hung";
    EXPECT_EQ(code, 1);
    EXPECT_THAT(err, testing::HasSubstr("Failed to setup app: failed to open log file " +
                                                  log.string() + ": " + write_refusal(obstacle)));
  }
}

}  // namespace
}  // namespace ostrel::testlib
