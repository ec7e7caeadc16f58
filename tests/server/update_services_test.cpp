#include "server/update_services.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "bootstrap_fixture.hpp"

namespace ostrel::update_services {
namespace {

using namespace std::chrono_literals;
using testing_server::FakeServerTest;
using testing_server::Json;

class UpdateServicesTest : public FakeServerTest {
 protected:
  // A running fake server for the account, as a bootstrap leaves it.
  veltan_server::BootstrapConnection start_server(const std::string &account = "acct-1") {
    auto connection = veltan_server::run_bootstrap(request(account), settings());
    EXPECT_TRUE(connection.ok()) << connection.error();
    return connection.ok() ? *connection : veltan_server::BootstrapConnection{};
  }

  static bool alive(std::uint32_t pid) {
    auto identity = process_identity::capture(static_cast<pid_t>(pid));
    return identity.ok() && identity->has_value();
  }
};

TEST_F(UpdateServicesTest, NothingRunningIsNothingToDo) {
  auto services = UpdateServices::prepare(host());
  ASSERT_TRUE(services.ok()) << services.error();
  EXPECT_TRUE(services->servers().empty());
  EXPECT_TRUE(services->stop().ok());
  EXPECT_TRUE(services->recover().ok());
  EXPECT_TRUE(calls("bootstrap").empty());

  // A profile without connection.json is no server either.
  std::filesystem::create_directories(profile());
  services = UpdateServices::prepare(host());
  ASSERT_TRUE(services.ok()) << services.error();
  EXPECT_TRUE(services->servers().empty());
}

TEST_F(UpdateServicesTest, StopsAndRecoversARunningServer) {
  auto first = start_server();
  ASSERT_TRUE(alive(first.server.pid));

  auto services = UpdateServices::prepare(host());
  ASSERT_TRUE(services.ok()) << services.error();
  ASSERT_EQ(services->servers().size(), 1u);
  const auto &prepared = services->servers()[0];
  EXPECT_EQ(prepared.connection.server.instance_id, first.server.instance_id);
  ASSERT_EQ(prepared.processes.size(), 1u);  // server and kernel share the fake's process
  EXPECT_EQ(prepared.processes[0].pid, static_cast<pid_t>(first.server.pid));
  EXPECT_EQ(requests("GET", "/veltan-server/v1/connection").size(), 1u);
  auto active = requests("GET", "/api/session/active");
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0]["auth"], "kernel");
  EXPECT_TRUE(requests("POST", "/veltan-server/v1/shutdown").empty());  // prepare changes nothing

  ASSERT_TRUE(services->stop().ok());
  auto shutdown = requests("POST", "/veltan-server/v1/shutdown");
  ASSERT_EQ(shutdown.size(), 1u);
  EXPECT_EQ(shutdown[0]["auth"], "server");
  EXPECT_FALSE(alive(first.server.pid));

  ASSERT_TRUE(services->recover().ok());
  auto boots = calls("bootstrap");
  ASSERT_EQ(boots.size(), 2u);
  EXPECT_EQ(boots[1]["args"], boots[0]["args"]);  // same account, home and directory
  auto again = UpdateServices::prepare(host());
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_EQ(again->servers().size(), 1u);
  EXPECT_NE(again->servers()[0].connection.server.instance_id, first.server.instance_id);
  EXPECT_TRUE(alive(again->servers()[0].connection.server.pid));
  EXPECT_TRUE(again->stop().ok());
}

TEST_F(UpdateServicesTest, PrepareRefusals) {
  const struct {
    const char *name;
    Json routes;
    const char *error;
  } cases[] = {
      {"an active session",
       {{"GET /api/session/active",
         {{"status", 200}, {"body", {{"data", {{"s-1", {{"kind", "chat"}}}}}}}}}},
       "update_server_busy"},
      {"activity without data",
       {{"GET /api/session/active", {{"status", 200}, {"body", Json::object()}}}},
       "update_server_unavailable"},
      {"activity data not an object",
       {{"GET /api/session/active", {{"status", 200}, {"body", {{"data", Json::array()}}}}}},
       "update_server_unavailable"},
      {"activity refused",
       {{"GET /api/session/active", {{"status", 503}, {"body", {{"data", Json::object()}}}}}},
       "update_server_unavailable"},
      {"another instance answers",
       {{"GET /veltan-server/v1/connection",
         {{"status", 200}, {"body", {{"protocolVersion", 2}}}}}},
       "update_server_identity_unverified"},
      {"identity refused",
       {{"GET /veltan-server/v1/connection", {{"status", 401}, {"body", Json::object()}}}},
       "update_server_identity_unverified"},
  };
  start_server();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    set_scenario(Json{{"routes", c.routes}});
    auto services = UpdateServices::prepare(host());
    ASSERT_FALSE(services.ok());
    EXPECT_EQ(services.error(), c.error);
  }
  set_scenario(Json::object());
  auto services = UpdateServices::prepare(host());
  ASSERT_TRUE(services.ok()) << services.error();
  EXPECT_TRUE(services->stop().ok());
}

TEST_F(UpdateServicesTest, IdentityMustMatchTheRecord) {
  auto running = start_server();
  Json other = Json::parse(testlib::read_file(profile() / "connection.json"));
  other["server"]["instanceId"] = "srv-someone-else";
  set_scenario(
      Json{{"routes", {{"GET /veltan-server/v1/connection", {{"status", 200}, {"body", other}}}}}});
  auto services = UpdateServices::prepare(host());
  EXPECT_EQ(services.error(), "update_server_identity_unverified");
  set_scenario(Json::object());
  ASSERT_TRUE(UpdateServices::prepare(host())->stop().ok());
  EXPECT_FALSE(alive(running.server.pid));
}

TEST_F(UpdateServicesTest, ShutdownMustBeAccepted) {
  auto running = start_server();
  auto services = UpdateServices::prepare(host());
  ASSERT_TRUE(services.ok()) << services.error();
  set_scenario(
      Json{{"routes",
            {{"POST /veltan-server/v1/shutdown", {{"status", 200}, {"body", Json::object()}}}}}});
  EXPECT_EQ(services->stop().error(), "update_server_stop_failed");
  EXPECT_TRUE(alive(running.server.pid));
  set_scenario(Json::object());
  EXPECT_TRUE(services->stop().ok());
  // Nobody left to answer the shutdown request.
  EXPECT_EQ(services->stop().error(), "update_server_stop_failed");
}

TEST_F(UpdateServicesTest, RefusedOrStaleRecordsAreNoServers) {
  auto running = start_server();
  const auto file = profile() / "connection.json";
  const std::string record = testlib::read_file(file);

  // Through a symbolic link.
  std::filesystem::rename(file, tmp_ / "elsewhere.json");
  std::filesystem::create_symlink(tmp_ / "elsewhere.json", file);
  auto services = UpdateServices::prepare(host());
  ASSERT_TRUE(services.ok()) << services.error();
  EXPECT_TRUE(services->servers().empty());
  std::filesystem::remove(file);

  // Larger than a connection record may be.
  testlib::write_file(file, record.substr(0, record.rfind('}')) + std::string(131072, ' ') + "}\n");
  services = UpdateServices::prepare(host());
  ASSERT_TRUE(services.ok()) << services.error();
  EXPECT_TRUE(services->servers().empty());

  // In another account's profile directory.
  testlib::write_file(file, record);
  std::filesystem::create_directories(profile("acct-2"));
  std::filesystem::rename(file, profile("acct-2") / "connection.json");
  services = UpdateServices::prepare(host());
  ASSERT_TRUE(services.ok()) << services.error();
  EXPECT_TRUE(services->servers().empty());
  std::filesystem::rename(profile("acct-2") / "connection.json", file);

  // The recorded server process is gone: a leftover, not a running server.
  ASSERT_TRUE(UpdateServices::prepare(host())->stop().ok());
  testlib::write_file(file, record);
  services = UpdateServices::prepare(host());
  ASSERT_TRUE(services.ok()) << services.error();
  EXPECT_TRUE(services->servers().empty());
}

}  // namespace
}  // namespace ostrel::update_services
