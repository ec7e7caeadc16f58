// The harness started as a service starts it, without HOME: every home of
// every subsystem comes from the user database (the test's own).

#include <gtest/gtest.h>

#include <fstream>

#include "app_harness.hpp"
#include "product/server_homes.hpp"
#include "testlib/user_database.hpp"

namespace ostrel::testlib {
namespace {

// Every home of every subsystem is the one the user database gives when HOME
// is missing: the data home's commands, the runtime home of the Workbench
// commands and the local server (run, stopped and started again by a proxy
// save) all meet in it.
TEST(OneHome, WithoutHomeEverySubsystemUsesTheUserDatabasesHome) {
  if (!FakeUserDatabase::available()) GTEST_SKIP() << "libnss-wrapper is not installed";
  TempDir dir;
  FakeUserDatabase users(dir / "users", dir / "db-home");
  const auto calls = dir / "calls.jsonl";
  write_file(dir / "scenario.json", "{}");
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const char *name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "OSTREL_SERVER_HOME"})
    env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  for (const auto &[name, value] : users.variables())
    env.push_back(std::make_unique<ScopedEnv>(name.c_str(), value));
  env.push_back(std::make_unique<ScopedEnv>("GSETTINGS_BACKEND", "memory"));
  env.push_back(
      std::make_unique<ScopedEnv>("FAKE_VELTAN_SCENARIO", (dir / "scenario.json").string()));
  env.push_back(std::make_unique<ScopedEnv>("FAKE_VELTAN_CALL_LOG", calls.string()));
  const auto home = users.home() / ".ostrel-server";
  // The --home of each bootstrap the fake server saw.
  auto bootstrap_homes = [&] {
    std::vector<std::string> homes;
    std::ifstream in(calls);
    for (std::string line; std::getline(in, line);) {
      auto entry = Json::parse(line);
      if (entry.value("kind", "") != "bootstrap") continue;
      const auto &args = entry["args"];
      for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--home") homes.push_back(args[i + 1].get<std::string>());
    }
    return homes;
  };

  for (const auto &value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(value ? "HOME empty" : "HOME unset");
    std::filesystem::remove_all(users.home());
    std::filesystem::create_directories(users.home());
    std::filesystem::remove(calls);
    ScopedEnv unset("HOME", value);
    HarnessClient client{{}};

    auto data_dir = client.invoke("veltan_server_desktop_data_dir");
    ASSERT_TRUE(data_dir.ok) << data_dir.error.value_or("");
    EXPECT_EQ(data_dir.value(), (home / "desktop").string());
    auto logs = client.invoke("veltan_startup_log_location");
    ASSERT_TRUE(logs.ok) << logs.error.value_or("");
    EXPECT_EQ(logs.value()["directory"], (home / "logs").string());
    auto workbenches = client.invoke("list_installed_workbenches");
    ASSERT_TRUE(workbenches.ok) << workbenches.error.value_or("");
    EXPECT_TRUE(std::filesystem::is_directory(home / "runtime"));

    auto boot = client.invoke("veltan_server_bootstrap", {{"accountId", "acct-1"}});
    ASSERT_TRUE(boot.ok) << boot.error.value_or("");
    EXPECT_TRUE(std::filesystem::exists(veltan_server::profile_root(home, "acct-1") /
                                        "connection.json"));
    // The save stops the server it finds in that home and starts it again there.
    auto saved = client.invoke("veltan_network_proxy_save",
                               {{"settings", {{"mode", "manual"}, {"url", "http://p.example:8080"}}}});
    ASSERT_TRUE(saved.ok) << saved.error.value_or("");
    EXPECT_TRUE(std::filesystem::exists(home / "desktop" / "network-proxy.json"));
    EXPECT_EQ(bootstrap_homes(), (std::vector<std::string>{home.string(), home.string()}));
    auto token =
        client.invoke("veltan_server_access_token", {{"accountId", "acct-1"}, {"currentOnly", true}});
    ASSERT_TRUE(token.ok) << token.error.value_or("");
    EXPECT_EQ(token.value()["deviceSessionId"], "fake-device-session");

    // The fake server ends once its profile is gone.
    std::filesystem::remove_all(home / "profiles");
    EXPECT_EQ(client.shutdown(), 0);
  }
}

}  // namespace
}  // namespace ostrel::testlib
