// Platform directories from the environment.

#include "shell/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ostrel::shell {
namespace {

// Sets (or unsets, for nullopt) environment variables for one scope.
class EnvGuard {
 public:
  EnvGuard(const char *name, std::optional<std::string> value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char *name_;
  std::optional<std::string> old_;
};

TEST(Paths, XdgDirectoriesWithTheirDefaults) {
  struct Case {
    const char *name;
    std::optional<std::string> data, cache;
    std::string log_dir, cache_dir;
  };
  const Case cases[] = {
      {"unset", std::nullopt, std::nullopt, "/home/u/.local/share/com.x/logs",
       "/home/u/.cache/com.x"},
      {"set", "/d", "/c", "/d/com.x/logs", "/c/com.x"},
      {"empty", "", "", "/home/u/.local/share/com.x/logs", "/home/u/.cache/com.x"},
      {"relative is ignored", "rel", "rel", "/home/u/.local/share/com.x/logs",
       "/home/u/.cache/com.x"},
  };
  EnvGuard home("HOME", "/home/u");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard data("XDG_DATA_HOME", c.data);
    EnvGuard cache("XDG_CACHE_HOME", c.cache);
    Paths paths("com.x");
    EXPECT_EQ(paths.app_log_dir().value(), c.log_dir);
    EXPECT_EQ(paths.app_cache_dir().value(), c.cache_dir);
  }
}

// HOME when set and not empty, else the user database; the database is a
// stand-in here, so the real user's entry is never consulted.
TEST(Paths, HomeIsHomeElseTheUserDatabase) {
  using Home = std::optional<std::string>;
  using Entry = std::optional<std::filesystem::path>;
  struct Case {
    const char *name;
    Home home;
    Entry entry;
    std::optional<std::string> expected;  // none: no home directory
  };
  const Case cases[] = {
      {"HOME set", "/somewhere", "/db/home", "/somewhere"},
      {"HOME unset", std::nullopt, "/db/home", "/db/home"},
      {"HOME empty", "", "/db/home", "/db/home"},
      {"HOME empty, empty entry", "", "", std::nullopt},
      {"HOME unset, no entry", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    HomeSources sources{[&] { return c.home; }, [&] { return c.entry; }};
    auto home = home_dir(sources);
    if (c.expected) {
      EXPECT_EQ(home.value(), *c.expected);
    } else {
      EXPECT_EQ(home.error(), "could not determine the home directory");
    }
  }
}

// A relative HOME would put the log and cache folders below whatever folder
// the program was started in: refused, unless the XDG folder is given.
TEST(Paths, RelativeHomeIsRefused) {
  EnvGuard home("HOME", "rel/home");
  EnvGuard data("XDG_DATA_HOME", std::nullopt);
  EnvGuard cache("XDG_CACHE_HOME", "/c");
  Paths paths("com.x");
  EXPECT_EQ(paths.app_log_dir().error(), "the home directory rel/home is not an absolute path");
  EXPECT_EQ(paths.app_data_dir().error(), "the home directory rel/home is not an absolute path");
  EXPECT_EQ(paths.app_cache_dir().value(), "/c/com.x");
  EXPECT_EQ(xdg_base_dir("XDG_DATA_HOME", ".local/share").error(),
            "the home directory rel/home is not an absolute path");

  // The same rule for a relative entry of the user database.
  HomeSources sources{[] { return std::optional<std::string>(); },
                      [] { return std::optional<std::filesystem::path>("db/home"); }};
  EXPECT_EQ(home_dir(sources).value(), "db/home");
  EXPECT_EQ(absolute_home_dir(sources).error(),
            "the home directory db/home is not an absolute path");
  sources.user_database = [] { return std::optional<std::filesystem::path>("/db/home"); };
  EXPECT_EQ(absolute_home_dir(sources).value(), "/db/home");
}

TEST(Paths, HomeFromTheEnvironment) {
  EnvGuard home("HOME", "/somewhere");
  EXPECT_EQ(home_dir().value(), "/somewhere");
}

TEST(Paths, ResourceDirIsBesideTheExecutable) {
  auto dir = Paths("com.x").resource_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir->filename(), "resources");
  EXPECT_EQ(dir->parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace ostrel::shell
