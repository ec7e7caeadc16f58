// The Skill catalog refresh against a fake runtime on loopback: the request,
// its runtime ticket, and every outcome.

#include <httplib.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "server/runtime_control_store.hpp"
#include "support/base64.hpp"
#include "support/crypto.hpp"
#include "support/json.hpp"
#include "testlib/testlib.hpp"
#include "workbench/sidecars/skills_refresh.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

namespace json = support::json;

// A runtime answering /v1/skills/refresh with a fixed status.
class FakeRuntime {
 public:
  // The port is bound before the thread starts, so port_ is known at once. The loop then holds the
  // constructor until the server runs, so a test can send its request straight away.
  explicit FakeRuntime(int status) {
    server_.Post("/v1/skills/refresh", [this, status](const httplib::Request &request, httplib::Response &response) {
      // The handler runs on a server thread while the test reads through calls() and
      // authorization(), so both sides take the lock.
      std::lock_guard lock(mutex_);
      ++calls_;
      authorization_ = request.has_header("Authorization") ? request.get_header_value("Authorization") : "";
      body_ = request.body;
      response.status = status;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // stop() makes listen_after_bind return, which lets the join finish. Without the join,
  // destroying the running std::thread would end the program.
  ~FakeRuntime() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::string authorization() {
    std::lock_guard lock(mutex_);
    return authorization_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  int calls_ = 0;
  std::string authorization_, body_;
};

// Writes the endpoint record through which the refresh finds the fake runtime. The port, base URL
// and scheme vary by test, and the other members stay fixed.
void write_endpoint(const std::filesystem::path &home, int port, const std::string &scheme,
                    const std::string &base_suffix = "") {
  auto record = json::Value::parse(R"({
    "record_version": "v2", "runtime_id": "rt-1", "pid": 4242, "owner": "desktop",
    "transport": "loopback_http", "host": "127.0.0.1",
    "started_at": "2026-03-01T08:15:30Z", "updated_at": "2026-03-01T08:15:31Z"})");
  record["port"] = port;
  record["base_url"] = "http://127.0.0.1:" + std::to_string(port) + base_suffix;
  record["auth_scheme"] = scheme;
  ASSERT_TRUE(runtime_control_store::write_json_file(home / "runtime" / "default.json", record).ok());
}

json::Value decode_part(const std::string &part) {
  auto bytes = support::decode_base64url(part).value();
  return json::Value::parse(std::string(bytes.begin(), bytes.end()));
}

TEST(RunSkillsRefreshTest, NoPublishedSkillSendsNothing) {
  testlib::TempDir home;
  FakeRuntime runtime(204);
  // The endpoint is valid and reachable, so it is the false argument that stops the request. No
  // value at all, rather than a status, means that nothing was tried.
  write_endpoint(home.path(), runtime.port(), "disabled");
  EXPECT_FALSE(refresh_runtime_skill_catalog(home.path(), false).has_value());
  EXPECT_EQ(runtime.calls(), 0);
}

TEST(RunSkillsRefreshTest, StatusesAndEndpointsGiveTheirOutcomes) {
  struct Case {
    int status;
    std::string scheme;
    // Added to the base URL. With "/" a plain join would ask for //v1/skills/refresh, a path
    // without a handler, and calls() would stay 0.
    std::string suffix;
    std::optional<std::string> error;
  } cases[] = {
      {204, "disabled", "/", std::nullopt},
      {200, "disabled", "", std::nullopt},
      {404, "disabled", "", "Ostrel Runtime Skill catalog refresh failed with status 404 Not Found"},
      {503, "disabled", "", "Ostrel Runtime Skill catalog refresh failed with status 503 Service Unavailable"},
  };
  for (const auto &c : cases) {
    testlib::TempDir home;
    // A new server and home for each case, so the count starts at zero.
    FakeRuntime runtime(c.status);
    write_endpoint(home.path(), runtime.port(), c.scheme, c.suffix);
    auto refresh = refresh_runtime_skill_catalog(home.path(), true);
    ASSERT_TRUE(refresh.has_value());
    EXPECT_EQ(runtime.calls(), 1) << "the base's trailing / must not double";
    // The expected error also picks the expected status: 200 and 204 have none and read "synced",
    // 404 and 503 have one and read "failed".
    EXPECT_EQ(refresh->status, c.error ? "failed" : "synced") << c.status;
    EXPECT_EQ(refresh->error, c.error);
    EXPECT_FALSE(refresh->updated_at.empty());
    EXPECT_EQ(runtime.authorization(), "") << "disabled sends no Authorization";
  }
}

TEST(RunSkillsRefreshTest, MissingEndpointAndUnreachableRuntimeFail) {
  testlib::TempDir home;
  // No endpoint record has been written yet. Since a refresh was asked for, the failure comes back
  // as a status and not as an empty optional.
  auto missing = refresh_runtime_skill_catalog(home.path(), true);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, "failed");
  EXPECT_EQ(missing->error, "Ostrel Runtime endpoint is not available");

  testlib::RefusedPort closed;
  write_endpoint(home.path(), closed.port(), "disabled");
  auto refused = refresh_runtime_skill_catalog(home.path(), true);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, "failed");
  // rfind from position 0 is a prefix test; the reason after the colon is left open.
  EXPECT_EQ(refused->error->rfind("failed to request Ostrel Runtime Skill catalog refresh: ", 0), 0u)
      << *refused->error;
}

TEST(RunSkillsRefreshTest, RuntimeTicketIsSignedWithTheSharedSecret) {
  testlib::TempDir home;
  FakeRuntime runtime(204);
  write_endpoint(home.path(), runtime.port(), "runtime_ticket");
  auto refresh = refresh_runtime_skill_catalog(home.path(), true);
  ASSERT_TRUE(refresh.has_value());
  ASSERT_EQ(refresh->status, "synced") << refresh->error.value_or("");

  const auto header = runtime.authorization();
  ASSERT_EQ(header.rfind("Bearer ", 0), 0u);
  const auto ticket = header.substr(7);
  // Looks for the first dot from the left and the last from the right. With one dot or none both
  // give the same value, which the next check catches. For "aa.bb.cc" they are 2 and 5, and the
  // claims are the 5 - 2 - 1 = 2 characters from 3 on.
  const auto first = ticket.find('.'), second = ticket.rfind('.');
  ASSERT_NE(first, second);
  auto claims = decode_part(ticket.substr(first + 1, second - first - 1));
  EXPECT_EQ(claims["sub"], "desktop-host");
  EXPECT_EQ(claims["iss"], "veltan-host");
  EXPECT_EQ(claims["aud"], "veltan-runtime");
  // contains is true for a null member too, so these have to be left out altogether.
  for (const char *absent : {"sid", "active_team_id", "session_epoch", "team_ids"})
    EXPECT_FALSE(claims.contains(absent)) << absent;
  // A lifetime of five minutes, taken from the two claims so that the test needs no clock.
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 300);

  auto auth = runtime_control_store::at_root(home.path()).read_auth().value();
  ASSERT_TRUE(auth.has_value()) << "the auth record is created for the ticket";
  // The signature covers the encoded text before the second dot, so it is computed over the
  // characters received and not over JSON encoded again.
  const auto signature = support::hmac_sha256(auth->shared_secret, ticket.substr(0, second));
  EXPECT_EQ(ticket.substr(second + 1), support::encode_base64url(signature));
}

}  // namespace
}  // namespace ostrel::workbench_sidecar_installer
