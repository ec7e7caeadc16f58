// The harness with the application's assembly started as a new user meets
// it: without HOME the home comes from the user database (the test's own,
// never the real one); a log that cannot be opened stops start-up.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app_harness.hpp"
#include "program_run.hpp"
#include "testlib/user_database.hpp"

namespace ostrel::testlib {
namespace {

using namespace std::chrono_literals;

TEST(StartupHome, WithoutHomeTheUserDatabaseGivesIt) {
  if (!FakeUserDatabase::available()) GTEST_SKIP() << "libnss-wrapper is not installed";
  TempDir dir;
  FakeUserDatabase users(dir / "users", dir / "db-home");
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const char *name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "OSTREL_SERVER_HOME"})
    env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  for (const auto &[name, value] : users.variables())
    env.push_back(std::make_unique<ScopedEnv>(name.c_str(), value));
  const auto log_file =
      users.home() / ".local" / "share" / "com.ostrel.harness" / "logs" / "Ostrel Harness.log";

  for (const auto &home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(home ? "HOME empty" : "HOME unset");
    std::filesystem::remove_all(users.home() / ".local");
    ScopedEnv unset("HOME", home);
    HarnessClient client{{}};
    // "Home" of the path facility: the same lookup.
    auto answer = client.invoke("plugin:path|resolve_directory", {{"directory", 21}});
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    EXPECT_EQ(answer.value(), users.home().string());
    EXPECT_EQ(client.shutdown(), 0);
    ASSERT_TRUE(std::filesystem::exists(log_file));
    EXPECT_NE(read_file(log_file).find("[INFO][app_lib] registered native macOS fullscreen exit "
                                       "observer"),
              std::string::npos);
  }
}

TEST(StartupHome, ALogThatCannotBeOpenedStopsStartUp) {
  TempHomes homes;
  write_file(homes.data(), "a file where the data directory should be");
  auto [code, err] = run_to_end(build_dir() / "src" / "ostrel-harness",
                                {"--socket", (homes.home() / "control.sock").string()});
  EXPECT_EQ(code, 1);
  EXPECT_THAT(
      err,
      testing::HasSubstr(
          "Failed to setup app: failed to open log file " +
          (homes.data() / "com.ostrel.harness" / "logs" / "Ostrel Harness.log").string() + ": "));
}

}  // namespace
}  // namespace ostrel::testlib
