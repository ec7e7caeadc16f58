// Health and version probes against the fake sidecar, and URL joining.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "sidecar_fixture.hpp"
#include "support/stop_scope.hpp"
#include "testlib/https_fixture.hpp"
#include "workbench/sidecars/sidecar_health.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

using namespace std::chrono_literals;

TEST(RunHealthTest, JoinUrlPath) {
  struct Case {
    std::string base, path, joined;
  } cases[] = {
      {"http://127.0.0.1:9//", "health", "http://127.0.0.1:9/health"},
      {"http://127.0.0.1:9//", "/health", "http://127.0.0.1:9/health"},
      {"http://127.0.0.1:9", "/v1/x", "http://127.0.0.1:9/v1/x"},
      {"http://127.0.0.1:9/", "", "http://127.0.0.1:9/"},
  };
  for (const auto &c : cases) EXPECT_EQ(join_url_path(c.base, c.path), c.joined) << c.base << " + " << c.path;
}

TEST(RunHealthTest, AllocatedPortsAreUsableLoopbackPorts) {
  auto port = allocate_port();
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_NE(*port, 0);
}

// A fake sidecar on `port` with `config`, answering once constructed.
struct ServingSidecar {
  ServingSidecar(std::uint16_t port, nlohmann::json config) : port(port) {
    config["requestLog"] = "requests.log";
    config["envFile"] = "env.json";
    workbench_test::write_sidecar_config(dir.path(), config);
    auto env = platform::Environment::inherited();
    env.set("VELTAN_SIDECAR_HOST", "127.0.0.1").set("VELTAN_SIDECAR_PORT", std::to_string(port));
    child.emplace(workbench_test::spawn_sidecar(dir.path(), workbench_test::fake_sidecar_program(), env));
    if (!workbench_test::wait_for_file(dir / "env.json")) throw std::runtime_error("the sidecar did not start");
    auto client = health_client().value();
    for (int i = 0; i < 250 && !std::filesystem::exists(dir / "requests.log"); ++i) {
      (void)probe_http_ok(client, base() + "/version");
      std::this_thread::sleep_for(20ms);
    }
    std::filesystem::remove(dir / "requests.log");
  }
  ~ServingSidecar() {
    if (child->signal_group(SIGTERM).ok()) (void)child->wait_for(3s);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string requests() const {
    return std::filesystem::exists(dir / "requests.log") ? testlib::read_file(dir / "requests.log") : "";
  }

  testlib::TempDir dir;
  std::uint16_t port;
  std::optional<platform::Child> child;
};

TEST(RunHealthTest, RedirectsAreFollowedOnlyWithinTheSidecarsOrigin) {
  testlib::TestServer elsewhere;
  std::atomic<int> elsewhere_hits = 0;
  elsewhere.server().Get("/ready", [&](const httplib::Request &, httplib::Response &res) {
    ++elsewhere_hits;
    res.status = 200;
  });
  elsewhere.start();
  const std::string eleven_loops = [] {
    std::string text;
    for (int i = 0; i <= kMaxHealthRedirects; ++i) text += "/health\n";
    return text;
  }();
  struct Case {
    std::string location;  // "{base}" stands for the sidecar's own base URL
    bool healthy;
    std::string requests;
  } cases[] = {
      {"/ready", true, "/health\n/ready\n/version\n"},
      {"ready?x=1", true, "/health\n/ready\n/version\n"},
      {"{base}/ready", true, "/health\n/ready\n/version\n"},
      {elsewhere.url("/ready"), false, "/health\n"},
      {"http://localhost:{port}/ready", false, "/health\n"},
      {"/health", false, eleven_loops},
  };
  for (const auto &c : cases) {
    const auto port = allocate_port().value();
    std::string location = c.location;
    if (auto at = location.find("{base}"); at != std::string::npos)
      location.replace(at, 6, "http://127.0.0.1:" + std::to_string(port));
    if (auto at = location.find("{port}"); at != std::string::npos) location.replace(at, 6, std::to_string(port));
    ServingSidecar sidecar(port, {{"healthPath", "/ready"}, {"redirects", {{"/health", location}}}});
    auto healthy = check_health_paths(sidecar.base(), "/health", "/version");
    ASSERT_TRUE(healthy.ok());
    EXPECT_EQ(*healthy, c.healthy) << location;
    EXPECT_EQ(sidecar.requests(), c.requests) << location;
  }
  EXPECT_EQ(elsewhere_hits, 0);
}

TEST(RunHealthTest, BothProbesMustAnswerAndVersionWaitsForHealth) {
  struct Case {
    int health, version;
    bool healthy;
    std::string requests;
  } cases[] = {
      {200, 204, true, "/health\n/version\n"},
      {200, 503, false, "/health\n/version\n"},
      {500, 200, false, "/health\n"},
      {302, 200, false, "/health\n"},
  };
  for (const auto &c : cases) {
    ServingSidecar sidecar(allocate_port().value(), {{"healthStatus", c.health}, {"versionStatus", c.version}});
    auto healthy = check_health_paths(sidecar.base(), "/health", "version");
    ASSERT_TRUE(healthy.ok());
    EXPECT_EQ(*healthy, c.healthy) << c.health << "/" << c.version;
    EXPECT_EQ(testlib::read_file(sidecar.dir / "requests.log"), c.requests);
    ASSERT_TRUE(sidecar.child->signal_group(SIGTERM).ok());
    EXPECT_TRUE(sidecar.child->wait_for(3s).value().has_value());
  }
}

// A server whose /hop/N answers after `delay` with a redirect to /hop/N+1,
// and /hop/<last> with 200; it counts the hops asked for.
struct SlowHops {
  SlowHops(int last, std::chrono::milliseconds delay, std::function<void(int)> on_hop = {}) {
    server.server().Get(R"(/hop/(\d+))",
                        [=, this](const httplib::Request &req, httplib::Response &res) {
                          const int n = std::stoi(req.matches[1]);
                          ++asked;
                          if (on_hop) on_hop(n);
                          std::this_thread::sleep_for(delay);
                          if (n >= last) {
                            res.status = 200;
                            return;
                          }
                          res.status = 302;
                          res.set_header("Location", "/hop/" + std::to_string(n + 1));
                        });
    server.start();
  }
  testlib::TestServer server;
  std::atomic<int> asked{0};
};

TEST(RunHealthTest, OneBudgetCoversAProbeAndAllItsRedirects) {
  // Five hops of at least 800 ms each: every one fits a 2 s request time-out,
  // their sum does not. The probe gives up within its budget, so it never
  // asks for a hop past the third.
  SlowHops hops(5, 800ms);
  auto client = health_client().value();
  EXPECT_FALSE(probe_http_ok(client, hops.server.url("/hop/0")));
  EXPECT_LE(hops.asked.load(), 3);
  // Quick hops within the budget are followed to the end.
  SlowHops quick(5, 0ms);
  EXPECT_TRUE(probe_http_ok(client, quick.server.url("/hop/0")));
  EXPECT_EQ(quick.asked.load(), 6);
}

TEST(RunHealthTest, TheExitEndsAProbeBetweenHops) {
  // The exit flag is set, or the run time stopped, while the first hop is
  // answered: no second hop is asked for.
  std::atomic<bool> exiting{false};
  SlowHops flagged(3, 0ms, [&](int) { exiting = true; });
  auto client = health_client().value();
  EXPECT_FALSE(probe_http_ok(client, flagged.server.url("/hop/0"), &exiting));
  EXPECT_EQ(flagged.asked.load(), 1);

  std::stop_source quit;
  SlowHops stopped(3, 0ms, [&](int) { quit.request_stop(); });
  support::StopScope scope(quit.get_token());
  EXPECT_FALSE(probe_http_ok(client, stopped.server.url("/hop/0")));
  EXPECT_EQ(stopped.asked.load(), 1);
}

TEST(RunHealthTest, NothingListeningIsUnhealthy) {
  const auto port = allocate_port().value();
  auto healthy = check_health_paths("http://127.0.0.1:" + std::to_string(port), "/health", "/version");
  ASSERT_TRUE(healthy.ok());
  EXPECT_FALSE(*healthy);
}

}  // namespace
}  // namespace ostrel::workbench_sidecar_installer
