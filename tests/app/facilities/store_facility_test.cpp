// The key-value store facility: files below the data directory, shared by
// windows, written whole.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "harness_fixture.hpp"

namespace ostrel::testlib {
namespace {

namespace fs = std::filesystem;

class StoreFacility : public FacilityHarness {
 protected:
  fs::path store_path(const std::string &name) {
    return dir.path() / "data" / "com.ostrel.harness" / name;
  }
  Json call(const std::string &command, Json args, const std::string &window = "main") {
    auto got = invoke("plugin:store|" + command, std::move(args), window);
    EXPECT_TRUE(got.ok) << command << ": " << got.error.value_or("");
    return got.ok ? got.value() : Json();
  }
};

// An array of small numbers is stored as the array it is: the compact form
// of byte arrays is for the application's commands, never a facility's.
TEST_F(StoreFacility, ArraysOfSmallNumbersStayArrays) {
  auto rid = call("load", {{"path", "arrays.json"}});
  ASSERT_TRUE(rid.is_number_unsigned());
  call("set", {{"rid", rid}, {"key", "size"}, {"value", {800, 600}}});
  call("set", {{"rid", rid}, {"key", "bytes"}, {"value", {0, 1, 255}}});
  EXPECT_EQ(Json::parse(read_file(store_path("arrays.json"))),
            Json::parse(R"({"size":[800,600],"bytes":[0,1,255]})"));
  EXPECT_EQ(call("get", {{"rid", rid}, {"key", "bytes"}}), Json::parse("[[0,1,255],true]"));
}

TEST_F(StoreFacility, ValuesPersistAndWindowsShareAStore) {
  auto rid = call(
      "load", {{"path", "prefs/settings.json"}, {"options", {{"defaults", {{"theme", "dark"}}}}}});
  ASSERT_TRUE(rid.is_number_unsigned());
  EXPECT_EQ(call("get", {{"rid", rid}, {"key", "theme"}}), Json::parse(R"(["dark",true])"));
  EXPECT_EQ(call("get", {{"rid", rid}, {"key", "absent"}}), Json::parse(R"([null,false])"));
  call("set", {{"rid", rid}, {"key", "zoom"}, {"value", {{"level", 1.5}}}});
  EXPECT_EQ(Json::parse(read_file(store_path("prefs/settings.json"))),
            Json::parse(R"({"theme":"dark","zoom":{"level":1.5}})"));
  EXPECT_EQ(call("length", {{"rid", rid}}), 2);
  EXPECT_EQ(call("keys", {{"rid", rid}}), Json::parse(R"(["theme","zoom"])"));
  EXPECT_EQ(call("delete", {{"rid", rid}, {"key", "theme"}}), true);
  EXPECT_EQ(call("delete", {{"rid", rid}, {"key", "theme"}}), false);
  EXPECT_EQ(call("entries", {{"rid", rid}}), Json::parse(R"([["zoom",{"level":1.5}]])"));

  // The login window reaches the same store under its own resource id.
  create_window("desktop-login");
  auto login_rid = call("get_store", {{"path", "prefs/settings.json"}}, "desktop-login");
  ASSERT_TRUE(login_rid.is_number_unsigned());
  EXPECT_EQ(call("has", {{"rid", login_rid}, {"key", "zoom"}}, "desktop-login"), true);
  call("reset", {{"rid", login_rid}}, "desktop-login");
  EXPECT_EQ(call("values", {{"rid", rid}}), Json::parse(R"(["dark"])"));
  // Another window's resource id names nothing here.
  EXPECT_FALSE(invoke("plugin:store|keys", {{"rid", rid.get<int>() + 100}}, "desktop-login").ok);
  EXPECT_TRUE(call("get_store", {{"path", "other.json"}}).is_null());

  // A file changed on disk comes back with reload.
  write_file(store_path("prefs/settings.json"), R"({"edited":true})");
  call("reload", {{"rid", rid}});
  EXPECT_EQ(call("keys", {{"rid", rid}}), Json::parse(R"(["edited"])"));
}

TEST_F(StoreFacility, WithoutAutoSaveOnlySaveWrites) {
  auto rid = call("load", {{"path", "manual.json"}, {"options", {{"autoSave", false}}}});
  call("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  EXPECT_FALSE(fs::exists(store_path("manual.json")));
  call("save", {{"rid", rid}});
  EXPECT_EQ(Json::parse(read_file(store_path("manual.json"))), Json::parse(R"({"k":1})"));
}

TEST_F(StoreFacility, StoreFoldersArePrivateAndTightenedWhenWider) {
  auto rid = call("load", {{"path", "prefs/private.json"}});
  call("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  const auto mode_of = [](const fs::path &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode_of(store_path("prefs")), 0700u);
  EXPECT_EQ(mode_of(store_path("prefs/private.json")), 0600u);
  ASSERT_EQ(::chmod(store_path("prefs").c_str(), 0755), 0);
  call("set", {{"rid", rid}, {"key", "k"}, {"value", 2}});
  EXPECT_EQ(mode_of(store_path("prefs")), 0700u);
}

TEST_F(StoreFacility, PathsStayBelowTheDataDirectory) {
  for (const char *path :
       {"../escape.json", "/tmp/abs.json", "a/../../b.json", "", "./x.json", "dir/"}) {
    auto got = invoke("plugin:store|load", {{"path", path}});
    EXPECT_FALSE(got.ok) << path;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "escape.json"));
  // A file that is not a JSON object is an error, and is left as it is.
  fs::create_directories(store_path(""));
  write_file(store_path("broken.json"), "[1,2");
  EXPECT_FALSE(invoke("plugin:store|load", {{"path", "broken.json"}}).ok);
  EXPECT_EQ(read_file(store_path("broken.json")), "[1,2");
  // Meeting windows may read stores but not change them.
  create_window("meeting-1");
  auto rid = invoke("plugin:store|load", {{"path", "shared.json"}}, "meeting-1");
  ASSERT_TRUE(rid.ok);
  EXPECT_EQ(
      invoke("plugin:store|set", {{"rid", rid.value()}, {"key", "k"}, {"value", 1}}, "meeting-1")
          .error,
      acl("plugin:store|set"));
}

}  // namespace
}  // namespace ostrel::testlib
