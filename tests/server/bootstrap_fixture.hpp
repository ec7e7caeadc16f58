#pragma once
// A home, a scenario for the fake local server and its call log, shared by
// the bootstrap, connection and access-token tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/server_homes.hpp"
#include "server/bootstrap.hpp"
#include "server/server_host.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::testing_server {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A route that answers `status` with a body larger than any reply the host
// parses (6 MiB).
inline Json oversized_reply(int status) {
  return {{"status", status}, {"rawBody", std::string(6 << 20, 'x')}};
}

class FakeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scenario_path_ = tmp_ / "scenario.json";
    call_log_ = tmp_ / "calls.jsonl";
    set_scenario(Json::object());
    ::setenv("FAKE_VELTAN_SCENARIO", scenario_path_.c_str(), 1);
    ::setenv("FAKE_VELTAN_CALL_LOG", call_log_.c_str(), 1);
    fs::create_directories(home());
    {
      auto cache = veltan_server::credential_connection().lock();
      cache->reset();
    }
    veltan_server::credential_connection().clear_poison();
    veltan_server::lifecycle_lock().clear_poison();
  }
  void TearDown() override {
    ::unsetenv("FAKE_VELTAN_SCENARIO");
    ::unsetenv("FAKE_VELTAN_CALL_LOG");
    auto cache = veltan_server::credential_connection().lock();
    cache->reset();
  }

  fs::path home() const { return tmp_.path() / "home"; }
  fs::path profile(const std::string &account = "acct-1") const {
    return veltan_server::profile_root(home(), account);
  }

  void set_scenario(const Json &scenario) { testlib::write_file(scenario_path_, scenario.dump()); }

  static veltan_server::ServerResources resources() {
    fs::path dir = testlib::build_dir() / "src" / "resources" / "veltan-server";
    return {dir / "bin" / "veltan-server", dir};
  }

  veltan_server::BootstrapRequest request(const std::string &account = "acct-1") const {
    return {resources(), home(), account, std::nullopt};
  }

  static veltan_server::BootstrapSettings settings() {
    veltan_server::BootstrapSettings s;
    s.foreign_home_env = {"VELTAN_SERVER_HOME", "VELTAN_HOME"};
    s.endpoints = {"https://api.veltan.example", "https://llm.veltan.example", std::nullopt};
    return s;
  }

  // The commands' view of the application: the build tree's resources, the
  // test home, no updater.
  veltan_server::ServerHost host() const {
    veltan_server::ServerHost h;
    fs::path resource_dir = testlib::build_dir() / "src" / "resources";
    fs::path server_home = home();
    h.resource_dir = [resource_dir]() -> Result<fs::path> { return resource_dir; };
    h.server_home = [server_home]() -> Result<fs::path> { return server_home; };
    h.settings = settings();
    return h;
  }

  // The call log's entries of one kind, in order.
  std::vector<Json> calls(const std::string &kind) const {
    std::vector<Json> out;
    std::ifstream in(call_log_);
    for (std::string line; std::getline(in, line);) {
      Json entry = Json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("kind", "") == kind) out.push_back(entry);
    }
    return out;
  }

  // The requests the daemon saw with this method and path.
  std::vector<Json> requests(const std::string &method, const std::string &path) const {
    std::vector<Json> out;
    for (auto &r : calls("request"))
      if (r["method"] == method && r["path"] == path) out.push_back(r);
    return out;
  }

  // The start-up record lines of this process.
  std::vector<Json> startup_records() const {
    std::vector<Json> out;
    std::ifstream in(home() / "logs" /
                     ("startup-desktop-" + std::to_string(::getpid()) + ".jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }

  testlib::TempDir tmp_;
  fs::path scenario_path_;
  fs::path call_log_;
};

}  // namespace ostrel::testing_server
