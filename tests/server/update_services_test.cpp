#include "server/update_services.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "bootstrap_fixture.hpp"
#include "platform/process.hpp"
#include "server/access_token.hpp"
#include "server/server_processes.hpp"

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

  // A process that has nothing to do with any server.
  static platform::Child start_unrelated() {
    platform::SpawnOptions options;
    options.program = testlib::build_dir() / "tests" / "fake-fdlist";
    options.args = {"--sleep-ms", "30000"};
    options.kill_on_drop = true;
    options.environment.set("ASAN_OPTIONS", "detect_leaks=0");
    auto child = platform::spawn(options);
    if (!child.ok()) throw std::runtime_error(child.error());
    if (!testlib::wait_for_exec(child->pid())) throw std::runtime_error("fake-fdlist did not start");
    return std::move(*child);
  }

  // Rewrites the profile's connection.json with `patch` applied, written an
  // hour ago as far as its time stamp tells.
  void rewrite_record(const Json &patch, bool backdated) {
    const auto file = profile() / "connection.json";
    Json record = Json::parse(testlib::read_file(file));
    record.merge_patch(patch);
    testlib::write_file(file, record.dump());
    if (!backdated) return;
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }

  // Sets a file's time stamps to this second since 1970.
  static void set_written(const std::filesystem::path &file, std::int64_t seconds) {
    struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }

  static bool still_running(platform::Child &child) {
    auto status = child.try_wait();
    return status.ok() && !status->has_value();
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
      // Too large to be a connection record: an answer, just not the right one.
      {"identity reply too large",
       {{"GET /veltan-server/v1/connection", testing_server::oversized_reply(200)}},
       "update_server_identity_unverified"},
      {"activity reply too large",
       {{"GET /api/session/active", testing_server::oversized_reply(200)}},
       "update_server_unavailable"},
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

// The shutdown is judged by its status alone, whatever body comes with it.
TEST_F(UpdateServicesTest, ShutdownAcceptedWithALargeBody) {
  auto running = start_server();
  auto services = UpdateServices::prepare(host());
  ASSERT_TRUE(services.ok()) << services.error();
  set_scenario(Json{
      {"routes", {{"POST /veltan-server/v1/shutdown", testing_server::oversized_reply(202)}}}});
  // That answer leaves the fake running: shut it down for real once the
  // host's request has been seen, so that the stop's wait can end.
  std::thread shut_down([&] {
    for (int i = 0; i < 500 && requests("POST", "/veltan-server/v1/shutdown").empty(); ++i)
      std::this_thread::sleep_for(20ms);
    set_scenario(Json::object());
    const auto &server = running.server;
    httplib::Client client("127.0.0.1",
                           std::stoi(server.base_url.substr(server.base_url.rfind(':') + 1)));
    (void)client.Post(
        "/veltan-server/v1/shutdown",
        {{"authorization", *veltan_server::find_entry(server.headers, "authorization")}}, "",
        "application/json");
  });
  auto stopped = services->stop();
  shut_down.join();
  EXPECT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_FALSE(alive(running.server.pid));
}

// After a recovery the access-token command finds the new instances: the
// recovery's bootstraps refresh the cached connection as any bootstrap does.
TEST_F(UpdateServicesTest, RecoveryRefreshesTheCachedConnection) {
  auto first = veltan_server::run_bootstrap_task(host(), "acct-1", std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(veltan_server::access_token(host(), "acct-1", std::nullopt, true).ok());

  auto services = UpdateServices::prepare(host());
  ASSERT_TRUE(services.ok()) << services.error();
  ASSERT_TRUE(services->stop().ok());
  ASSERT_TRUE(services->recover().ok());

  auto token = veltan_server::access_token(host(), "acct-1", std::nullopt, true);
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_TRUE(token->contains("accessToken"));
  EXPECT_EQ(calls("bootstrap").size(), 2u);  // the recovery's, none by the token call
  {
    auto cache = veltan_server::credential_connection().lock();
    ASSERT_TRUE(cache->has_value());
    EXPECT_NE((*cache)->connection.server.instance_id, first->server.instance_id);
    EXPECT_EQ((*cache)->home, home());
  }
  ASSERT_TRUE(UpdateServices::prepare(host())->stop().ok());
}

// Two accounts, started zed then abc: abc's connection is the cached one.
// After both are stopped and recovered (zed's profile is listed last) the
// cache holds abc's new instance, and zed still has none.
TEST_F(UpdateServicesTest, RecoveryKeepsTheCacheForTheAccountItHeld) {
  ASSERT_TRUE(veltan_server::run_bootstrap_task(host(), "zed", std::nullopt).ok());
  auto abc = veltan_server::run_bootstrap_task(host(), "abc", std::nullopt);
  ASSERT_TRUE(abc.ok()) << abc.error();
  auto current = [&](const std::string &account) {
    auto token = veltan_server::access_token(host(), account, std::nullopt, true);
    EXPECT_TRUE(token.ok()) << token.error();
    return token.ok() ? *token : support::json::Value("error");
  };
  ASSERT_TRUE(current("abc").contains("accessToken"));
  ASSERT_TRUE(current("zed").is_null());
  ASSERT_GT(profile("zed"), profile("abc"));

  auto services = UpdateServices::prepare(host());
  ASSERT_TRUE(services.ok()) << services.error();
  ASSERT_EQ(services->servers().size(), 2u);
  ASSERT_TRUE(services->stop().ok());
  ASSERT_TRUE(services->recover().ok());

  EXPECT_TRUE(current("abc").contains("accessToken"));
  EXPECT_TRUE(current("zed").is_null());
  {
    auto cache = veltan_server::credential_connection().lock();
    ASSERT_TRUE(cache->has_value());
    EXPECT_EQ((*cache)->connection.profile.account_id, "abc");
    EXPECT_NE((*cache)->connection.server.instance_id, abc->server.instance_id);
  }
  EXPECT_EQ(calls("bootstrap").size(), 4u);  // two starts, two recoveries, none by the tokens
  ASSERT_TRUE(UpdateServices::prepare(host())->stop().ok());
}

// The record's server is gone and its pid now names an unrelated process.
// Whether that process looks older than the record (it was, or the record's
// time stamp ran ahead of the start markers after a step of the clock), it
// is not the server the record names: nothing blocks, nothing is signalled.
TEST_F(UpdateServicesTest, RecordedPidOfAnUnrelatedProcessIsNoServer) {
  start_server();
  ASSERT_TRUE(UpdateServices::prepare(host())->stop().ok());
  auto other = start_unrelated();
  const auto pid = static_cast<std::uint32_t>(other.pid());
  auto marker = process_identity::process_start_marker(other.pid());
  ASSERT_TRUE(marker.ok() && marker->has_value());
  const std::int64_t started = std::stoll(marker->value());
  const struct {
    const char *name;
    std::int64_t written;  // the record's time stamp, seconds since 1970
  } cases[] = {
      {"a process older than the record", started + 60},
      // Markers an hour behind the wall clock (the boot time was kept from
      // before a forward step), the pid reused 10 s after the record.
      {"a pid reused after a clock step", started + 3600 - 10},
      {"a pid reused later", started - 3600},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    rewrite_record({{"server", {{"pid", pid}}}, {"kernel", {{"pid", pid}}}}, false);
    set_written(profile() / "connection.json", c.written);
    auto services = UpdateServices::prepare(host());
    EXPECT_TRUE(services.ok()) << services.error();
    if (services.ok()) {
      EXPECT_TRUE(services->servers().empty());
      EXPECT_TRUE(services->stop().ok());
    }
    EXPECT_TRUE(still_running(other));
  }
}

// A bootstrap records who its processes are; a pid that another server
// process got after the recorded one ended is told apart by that record,
// even though it runs the same program. Without a record a process of the
// packaged program is taken for the server, and a server that does not
// answer blocks the update.
TEST_F(UpdateServicesTest, RecordedIdentityTellsAReusedPidOfTheServerProgram) {
  auto first = start_server("acct-1");
  auto second = start_server("acct-2");
  const auto recorded_file = profile("acct-1") / std::string(veltan_server::kServerProcessesFile);
  Json recorded = Json::parse(testlib::read_file(recorded_file));
  EXPECT_EQ(recorded["instanceId"], first.server.instance_id);
  ASSERT_EQ(recorded["processes"].size(), 1u);
  EXPECT_EQ(recorded["processes"][0]["pid"], first.server.pid);
  auto now = process_identity::capture(static_cast<pid_t>(first.server.pid));
  ASSERT_TRUE(now.ok() && now->has_value());
  EXPECT_EQ(recorded["processes"][0]["identity"],
            Json::parse(process_identity::process_identity_json(**now).dump()));
  EXPECT_EQ(testlib::mode_of(recorded_file), 0600u);

  // acct-1's server ends; its pid is now acct-2's server's, as far as the
  // records tell.
  const auto &server = first.server;
  httplib::Client client("127.0.0.1",
                         std::stoi(server.base_url.substr(server.base_url.rfind(':') + 1)));
  ASSERT_TRUE(client.Post("/veltan-server/v1/shutdown",
                          {{"authorization",
                            *veltan_server::find_entry(server.headers, "authorization")}},
                          "", "application/json"));
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       alive(server.pid) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(alive(server.pid));
  const auto taken = second.server.pid;
  Json record = Json::parse(testlib::read_file(profile("acct-1") / "connection.json"));
  record["server"]["pid"] = taken;
  record["kernel"]["pid"] = taken;
  testlib::write_file(profile("acct-1") / "connection.json", record.dump());
  recorded["processes"][0]["pid"] = taken;
  testlib::write_file(recorded_file, recorded.dump());

  auto services = UpdateServices::prepare(host());
  ASSERT_TRUE(services.ok()) << services.error();
  ASSERT_EQ(services->servers().size(), 1u);
  EXPECT_EQ(services->servers()[0].connection.profile.account_id, "acct-2");

  std::filesystem::remove(recorded_file);
  EXPECT_EQ(UpdateServices::prepare(host()).error(), "update_server_unavailable");
  EXPECT_TRUE(alive(taken));
  ASSERT_TRUE(services->stop().ok());
}

// A running server whose recorded kernel pid was reused: the stop waits for
// the server, not for the stranger.
TEST_F(UpdateServicesTest, ReusedKernelPidIsNotWaitedFor) {
  auto running = start_server();
  auto other = start_unrelated();
  rewrite_record({{"kernel", {{"pid", static_cast<std::uint32_t>(other.pid())}}}}, true);

  auto services = UpdateServices::prepare(host());
  ASSERT_TRUE(services.ok()) << services.error();
  ASSERT_EQ(services->servers().size(), 1u);
  const auto &processes = services->servers()[0].processes;
  ASSERT_EQ(processes.size(), 1u);
  EXPECT_EQ(processes[0].pid, static_cast<pid_t>(running.server.pid));
  EXPECT_TRUE(services->stop().ok());
  EXPECT_FALSE(alive(running.server.pid));
  EXPECT_TRUE(still_running(other));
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
