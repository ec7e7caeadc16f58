// The product's start-up hands the shell the permission authority as its judge.

#include <gtest/gtest.h>

#include "app/config/app_config.hpp"
#include "app/startup.hpp"

namespace ostrel::app_lib {
namespace {

TEST(StartupWiring, TheShellJudgesByThePermissionTables) {
  shell::AppConfig config = shell_config(app_config::build());
  ASSERT_TRUE(config.judge);
  struct Case {
    const char *key, *label;
    bool local, allowed;
  };
  const Case cases[] = {
      {"plugin:window|set_title", "meeting-1", true, true},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:shell|execute", "main", true, true},
      {"plugin:shell|execute", "main", false, false},
      {"plugin:log|log", "main", true, false},
  };
  for (const auto &c : cases) {
    auto verdict = config.judge(
        c.key, c.label,
        c.local ? shell::Origin::local() : shell::Origin::remote("https://evil.example/"));
    EXPECT_EQ(verdict.allowed, c.allowed) << c.key << " from " << c.label;
  }
  // Only execute carries a scope: the one program entry.
  auto execute = config.judge("plugin:shell|execute", "main", shell::Origin::local());
  EXPECT_EQ(execute.scopes["command_scopes"][0]["allow"][0]["name"], "exec-sh");
}

}  // namespace
}  // namespace ostrel::app_lib
