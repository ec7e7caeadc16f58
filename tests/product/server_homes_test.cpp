#include "product/server_homes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "product/build_variant.hpp"
#include "product/server_sync_commands.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::veltan_server {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;
using testlib::mode_of;

EnvLookup lookup(const Env &env) {
  return [env](const std::string &name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
}

HomeDirLookup fixed_home(std::optional<fs::path> home) {
  return [home] { return home; };
}

build_variant::Brand test_brand(std::vector<std::string> overrides = {"OSTREL_SERVER_HOME"}) {
  build_variant::Brand brand = build_variant::brand();
  brand.server_home_override_env = std::move(overrides);
  return brand;
}

const std::string kAbsolute = "Ostrel data directory must be absolute";
const std::string kNoUser = "Cannot locate the user directory";

// Outcome as one text: the path, or "error: " and the text.
std::string outcome(const Result<fs::path> &result) {
  return result.ok() ? result->native() : "error: " + result.error();
}

TEST(ServerHomes, DataHomeAndServerHome) {
  struct Case {
    const char *name;
    std::vector<std::string> overrides;
    Env env;
    std::optional<fs::path> home;  // the one home-directory lookup
    std::string outcome;            // of both the data home and the server home
  };
  const std::vector<Case> cases = {
      {"override kept as it stands",
       {"OSTREL_SERVER_HOME"},
       {{"OSTREL_SERVER_HOME", "/tmp/x/"}, {"HOME", "/Users/a"}},
       "/Users/a",
       "/tmp/x/"},
      {"override with dot parts",
       {"OSTREL_SERVER_HOME"},
       {{"OSTREL_SERVER_HOME", "/a/../b/./c"}},
       std::nullopt,
       "/a/../b/./c"},
      {"set but empty override is not skipped",
       {"OSTREL_SERVER_HOME"},
       {{"OSTREL_SERVER_HOME", ""}, {"HOME", "/Users/a"}},
       "/Users/a",
       "error: " + kAbsolute},
      {"override with tilde",
       {"OSTREL_SERVER_HOME"},
       {{"OSTREL_SERVER_HOME", "~/x"}, {"HOME", "/Users/a"}},
       "/Users/a",
       "error: " + kAbsolute},
      {"relative override",
       {"OSTREL_SERVER_HOME"},
       {{"OSTREL_SERVER_HOME", "x"}, {"HOME", "/Users/a"}},
       "/Users/a",
       "error: " + kAbsolute},
      {"home",
       {"OSTREL_SERVER_HOME"},
       {{"HOME", "/Users/a"}},
       "/Users/a",
       "/Users/a/.ostrel-server"},
      {"home with trailing slash",
       {"OSTREL_SERVER_HOME"},
       {{"HOME", "/Users/a/"}},
       "/Users/a/",
       "/Users/a/.ostrel-server"},
      // Without HOME both homes come from the user database: one home.
      {"home unset",
       {"OSTREL_SERVER_HOME"},
       {},
       "/home/db",
       "/home/db/.ostrel-server"},
      {"home empty",
       {"OSTREL_SERVER_HOME"},
       {{"HOME", ""}},
       "/home/db",
       "/home/db/.ostrel-server"},
      {"relative home",
       {"OSTREL_SERVER_HOME"},
       {{"HOME", "rel"}},
       "rel",
       "error: " + kAbsolute},
      {"no home anywhere",
       {"OSTREL_SERVER_HOME"},
       {},
       std::nullopt,
       "error: " + kNoUser},
      {"first set of several wins",
       {"A_HOME", "B_HOME", "C_HOME"},
       {{"B_HOME", "/b"}, {"C_HOME", "/c"}},
       "/h",
       "/b"},
      {"an empty earlier one stops the search",
       {"A_HOME", "B_HOME"},
       {{"A_HOME", ""}, {"B_HOME", "/b"}},
       "/h",
       "error: " + kAbsolute},
      {"empty override list",
       {},
       {{"OSTREL_SERVER_HOME", "/ignored"}, {"HOME", "/Users/a"}},
       "/Users/a",
       "/Users/a/.ostrel-server"},
      {"bytes that are not UTF-8",
       {"OSTREL_SERVER_HOME"},
       {{"OSTREL_SERVER_HOME", "/tmp/\xff\xfe"}},
       std::nullopt,
       "/tmp/\xff\xfe"},
  };
  for (const auto &c : cases) {
    auto brand = test_brand(c.overrides);
    EXPECT_EQ(outcome(data_home(brand, lookup(c.env), fixed_home(c.home))), c.outcome) << c.name;
    EXPECT_EQ(outcome(server_home(brand, lookup(c.env), fixed_home(c.home))), c.outcome)
        << c.name;
  }
}

TEST(ServerHomes, UserHomeDirPrefersANonEmptyHome) {
  EXPECT_EQ(user_home_dir(lookup({{"HOME", "/Users/a"}}))(), std::optional<fs::path>("/Users/a"));
  // Empty or unset HOME: the user database's entry for this user.
  auto from_db = user_home_dir(lookup({{"HOME", ""}}))();
  ASSERT_TRUE(from_db.has_value());
  EXPECT_TRUE(from_db->is_absolute());
  EXPECT_EQ(user_home_dir(lookup({}))(), from_db);
}

TEST(ServerHomes, ProfileRoot) {
  struct Case {
    const char *name;
    fs::path home;
    std::string account;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"plain", "/h", "abc", "/h/profiles/prod/79b0d1200965f937f2316b7dc60dd8cf"},
      {"home with trailing slash", "/h/", "abc",
       "/h/profiles/prod/79b0d1200965f937f2316b7dc60dd8cf"},
      {"relative home", "rel", "abc", "rel/profiles/prod/79b0d1200965f937f2316b7dc60dd8cf"},
      {"empty home", "", "abc", "profiles/prod/79b0d1200965f937f2316b7dc60dd8cf"},
      // ["prod","a\"b"]
      {"double quote escaped", "/h", "a\"b", "/h/profiles/prod/964c447696c561522c0d076940fedf0b"},
      // ["prod","a\\b"]
      {"backslash escaped", "/h", "a\\b", "/h/profiles/prod/998f7db0c0b000422a7cb486c6eb5971"},
      // ["prod","é"] with the two UTF-8 bytes, not \u00e9
      {"non-ASCII as UTF-8", "/h", "\xc3\xa9", "/h/profiles/prod/dc6366d64400531b0596dcc9b6c68fbf"},
      // ["prod","\n\u0001/<DEL>"]: short escape, \u00XX, solidus and DEL as they are
      {"controls, solidus, DEL", "/h", "\n\x01/\x7f",
       "/h/profiles/prod/047639c3d664023fd41bbb38dc3f5251"},
      {"empty account", "/h", "", "/h/profiles/prod/2f71f48fc1cf6541d6c81bafee8a4603"},
  };
  for (const auto &c : cases) EXPECT_EQ(profile_root(c.home, c.account).native(), c.path) << c.name;
  auto long_key = profile_key(std::string(10'000, '/'));
  EXPECT_EQ(long_key.size(), 32u);
  EXPECT_EQ(long_key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ServerHomes, ResolvingCreatesNothing) {
  testlib::TempDir dir;
  Env env{{"HOME", (dir / "home").native()}};
  auto brand = test_brand();
  auto data = data_home(brand, lookup(env), fixed_home(dir / "home"));
  ASSERT_TRUE(data.ok());
  auto server = server_home(brand, lookup(env), fixed_home(dir / "home"));
  ASSERT_TRUE(server.ok());
  profile_root(*server, "abc");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(DesktopDataDir, CreatesTheDirectoryPrivate) {
  testlib::TempDir dir;
  auto root = dir / "deep" / "server";
  auto result =
      veltan_server_desktop_data_dir(test_brand(), lookup({{"OSTREL_SERVER_HOME", root.native()}}),
                                     fixed_home(std::nullopt));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, (root / "desktop").native());
  EXPECT_TRUE(fs::is_directory(root / "desktop"));
  EXPECT_EQ(mode_of(root / "desktop"), 0700u);
}

TEST(DesktopDataDir, MakesAnExistingDirectoryPrivate) {
  testlib::TempDir dir;
  fs::create_directories(dir / "desktop");
  ASSERT_EQ(::chmod((dir / "desktop").c_str(), 0755), 0);
  auto result = veltan_server_desktop_data_dir(
      test_brand(), lookup({{"OSTREL_SERVER_HOME", dir.path().native()}}), fixed_home(std::nullopt));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(mode_of(dir / "desktop"), 0700u);
}

TEST(DesktopDataDir, Failures) {
  testlib::TempDir dir;
  testlib::write_file(dir / "file", "x");
  fs::create_directories(dir / "target");
  ASSERT_EQ(::chmod((dir / "target").c_str(), 0755), 0);
  fs::create_directories(dir / "linked");
  fs::create_directory_symlink(dir / "target", dir / "linked" / "desktop");
  struct Case {
    const char *name;
    Env env;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"data home error",
       {{"OSTREL_SERVER_HOME", "relative"}},
       "Ostrel data directory must be absolute"},
      {"no user directory", {}, "Cannot locate the user directory"},
      {"cannot create",
       {{"OSTREL_SERVER_HOME", (dir / "file").native()}},
       "Cannot prepare Ostrel desktop configuration"},
      {"symbolic link in its place",
       {{"OSTREL_SERVER_HOME", (dir / "linked").native()}},
       "Cannot protect Ostrel desktop configuration"},
  };
  for (const auto &c : cases) {
    auto result = veltan_server_desktop_data_dir(test_brand(), lookup(c.env), fixed_home(std::nullopt));
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
  EXPECT_EQ(mode_of(dir / "target"), 0755u);  // the link's target keeps its mode
}

TEST(DesktopDataDir, ReplyReplacesInvalidUtf8) {
  testlib::TempDir dir;
  auto root = dir.path().native() + "/\xff" + "x";
  auto result =
      veltan_server_desktop_data_dir(test_brand(), lookup({{"OSTREL_SERVER_HOME", root}}),
                                     fixed_home(std::nullopt));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, dir.path().native() + "/\xEF\xBF\xBDx/desktop");
  EXPECT_TRUE(fs::is_directory(fs::path(root) / "desktop"));
}

}  // namespace
}  // namespace ostrel::veltan_server
