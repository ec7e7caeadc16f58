#pragma once
// ostrel-harness with the application's facilities and permission authority,
// its data directory in a fresh temporary directory.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "testlib/harness_client.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::testlib {

class FacilityHarness : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    // No arguments: the application's own assembly.
    client = std::make_unique<HarnessClient>(std::vector<std::string>{});
    // The socket answers before the start-up has created "main"; wait for it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (client->call({{"op", "window"}, {"action", "state"}, {"label", "main"}})["window"]
               .is_null()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the window main never appeared";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void TearDown() override {
    if (client) client->shutdown();
    ::unsetenv("XDG_DATA_HOME");
  }

  Json op(Json request) {
    Json answer = client->call(std::move(request));
    EXPECT_FALSE(answer.contains("protocol_error")) << answer.dump();
    return answer;
  }
  void create_window(const std::string &label) {
    op({{"op", "window"}, {"action", "create"}, {"label", label}, {"url", "index.html"}});
  }
  Invoked invoke(const std::string &command, Json args = Json::object(),
                 const std::string &window = "main", const std::string &origin = "local") {
    Invoked got = client->invoke(command, std::move(args), window, origin);
    EXPECT_FALSE(got.protocol_error) << *got.protocol_error;
    return got;
  }
  static std::string acl(const std::string &key) {
    return "\"Command " + key + " not allowed by ACL\"";
  }

  TempDir dir;
  std::unique_ptr<HarnessClient> client;
};

}  // namespace ostrel::testlib
