/*
 * Checks how the store chooses its root from override variables, HOME and the user database, which
 * paths hang below that root, and how directories, error texts and JSON files come out.
 * Environment maps are wrapped in lookups and handed to from_env, so a case sets its variables
 * without changing the process environment. Choosing a root and asking for its paths leave the
 * disk alone; ensure_layout is the step that makes the directories. Tests that touch the disk work
 * below a TempDir and compare permission bits through mode_of.
 */
#include "server/runtime_control_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "platform/home_dir.hpp"
#include "support/time.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::runtime_control_store {
namespace {

using testing::MatchesRegex;

// This build's brand with a second override name, to test the order.
const build_variant::Brand kBrand = [] {
  auto brand = build_variant::brand();
  // Appended at the back, so OSTREL_SERVER_HOME keeps its precedence: with that variable empty and
  // SECOND_HOME=/b the root is /b.
  brand.runtime_home_override_env.push_back("SECOND_HOME");
  return brand;
}();

veltan_server::EnvLookup env_of(std::map<std::string, std::string> vars) {
  // The map moves into the closure, so the lookup stays valid after env_of returns. An absent name
  // gives nullopt while a variable set to nothing gives an empty string, which lets the cases tell
  // unset from empty.
  return [vars = std::move(vars)](const std::string &name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

mode_t mode_of(const std::filesystem::path &p) {
  struct stat info {};
  // No masked mode can equal this value, so a missing path fails a comparison with 0700 or 0600
  // instead of passing by accident.
  if (::stat(p.c_str(), &info) != 0) return static_cast<mode_t>(-1);
  // Drops the file type but keeps the setuid, setgid and sticky bits, so a stray special bit also
  // breaks an exact comparison.
  return info.st_mode & 07777;
}

// The one home-directory lookup over this environment, with `database` as
// the user database's entry (never the real user's).
veltan_server::HomeDirLookup home_lookup(veltan_server::EnvLookup env,
                                         std::optional<std::filesystem::path> database) {
  // The closure owns copies of both inputs; the two inner lambdas refer to those copies and are
  // needed only during the call. A failure of home_dir is reduced to nullopt, which leaves the
  // wording of the error to from_env.
  return [env = std::move(env), database]() -> std::optional<std::filesystem::path> {
    platform::HomeSources sources{[&env] { return env("HOME"); }, [&database] { return database; }};
    auto home = platform::home_dir(sources);
    if (!home) return std::nullopt;
    return *home;
  };
}

struct RootCase {
  const char *name;
  std::map<std::string, std::string> env;
  const char *root;  // nullptr: `error`
  const char *error = nullptr;
  // Last and defaulted, so a case names it only when the user database matters. nullopt stands for
  // a user without a home there.
  std::optional<std::filesystem::path> database = "/db/u";
};

TEST(RuntimeHome, RootFromTheEnvironment) {
  const char *kNoHome =
      "VELTAN_SERVER_HOME is not set and user home directory could not be resolved";
  // The data home's rule: a relative home would be made below the current
  // directory, apart from the data home.
  const char *kRelative = "Ostrel data directory must be absolute";
  // An override is kept as written, with its ".." and trailing slash, while a home gets
  // .ostrel-server appended. An empty value counts as unset, but a relative one is an error and
  // does not fall through: SECOND_HOME=b is refused, although the database could still give /db/u.
  const RootCase cases[] = {
      {"override wins", {{"OSTREL_SERVER_HOME", "/srv/rt"}, {"HOME", "/home/u"}}, "/srv/rt"},
      {"override used as given", {{"OSTREL_SERVER_HOME", "/srv/../rt/"}}, "/srv/../rt/"},
      {"relative override",
       {{"OSTREL_SERVER_HOME", "rel/dir/"}, {"HOME", "/home/u"}},
       nullptr,
       kRelative},
      {"override with a tilde",
       {{"OSTREL_SERVER_HOME", "~/rt"}, {"HOME", "/home/u"}},
       nullptr,
       kRelative},
      {"empty override skipped", {{"OSTREL_SERVER_HOME", ""}, {"SECOND_HOME", "/b"}}, "/b"},
      {"relative second override",
       {{"OSTREL_SERVER_HOME", ""}, {"SECOND_HOME", "b"}},
       nullptr,
       kRelative},
      {"empty overrides then HOME",
       {{"OSTREL_SERVER_HOME", ""}, {"HOME", "/home/u"}},
       "/home/u/.ostrel-server"},
      {"HOME with trailing slash", {{"HOME", "/home/u/"}}, "/home/u/.ostrel-server"},
      {"relative HOME", {{"HOME", "home"}}, nullptr, kRelative},
      // Without HOME the user database gives the home, as it does for the
      // data home and the server home.
      {"empty HOME", {{"HOME", ""}}, "/db/u/.ostrel-server"},
      {"HOME unset", {}, "/db/u/.ostrel-server"},
      {"relative entry", {}, nullptr, kRelative, "db/u"},
      {"no home anywhere", {}, nullptr, kNoHome, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto env = env_of(c.env);
    // One lookup serves both arguments, so the overrides and HOME come from the same variables.
    auto store = RuntimeControlStore::from_env(kBrand, env, home_lookup(env, c.database));
    if (c.root == nullptr) {
      ASSERT_FALSE(store.ok());
      EXPECT_EQ(store.error(), c.error);
    } else {
      ASSERT_TRUE(store.ok()) << store.error();
      // Compared as text because path equality ignores doubled separators: /home/u//.ostrel-server
      // would equal the expected path and hide a bad join of "/home/u/".
      EXPECT_EQ(store->root().string(), c.root);
    }
  }
}

// Both homes read the same variable and the same home-directory lookup;
// neither accepts what the other refuses.
TEST(RuntimeHome, SameRuleAsTheDataHome) {
  using Vars = std::map<std::string, std::string>;
  // Each case needs a database value, since the trace message below dereferences it.
  const std::pair<Vars, std::optional<std::filesystem::path>> cases[] = {
      {{{"OSTREL_SERVER_HOME", "/abs/home"}, {"HOME", "/home/u"}}, "/db/u"},
      {{{"OSTREL_SERVER_HOME", "rel/home"}, {"HOME", "/home/u"}}, "/db/u"},
      {{{"OSTREL_SERVER_HOME", "./home"}, {"HOME", "/home/u"}}, "/db/u"},
      {{{"OSTREL_SERVER_HOME", "~/home"}, {"HOME", "/home/u"}}, "/db/u"},
      {{{"HOME", "/home/u"}}, "/db/u"},
      {{{"HOME", ""}}, "/db/u"},
      {{}, "/db/u"},
      {{{"HOME", "rel"}}, "/db/u"},
      {{}, "db/u"},
  };
  for (const auto &[vars, database] : cases) {
    SCOPED_TRACE(testing::PrintToString(vars) + " " + database->string());
    auto env = env_of(vars);
    auto home = home_lookup(env, database);
    auto data = veltan_server::data_home(build_variant::brand(), env, home);
    auto runtime = RuntimeControlStore::from_env(build_variant::brand(), env, home);
    // Must stop the test on a mismatch: the branches below read both values or both errors on the
    // strength of data.ok() alone.
    ASSERT_EQ(data.ok(), runtime.ok());
    if (data.ok())
      EXPECT_EQ(*data, runtime->root());
    else
      EXPECT_EQ(data.error(), runtime.error());
  }
}

TEST(RuntimeHome, ThisBuildsBrand) {
  // SECOND_HOME is set but unknown to the unmodified brand, so HOME decides. This shows that the
  // extra name lives in kBrand and not in the build.
  auto store = RuntimeControlStore::from_env(build_variant::brand(),
                                             env_of({{"SECOND_HOME", "/b"}, {"HOME", "/home/u"}}));
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store->root(), "/home/u/.ostrel-server");
  store = RuntimeControlStore::from_env(
      build_variant::brand(), env_of({{"OSTREL_SERVER_HOME", "/o"}, {"HOME", "/home/u"}}));
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store->root(), "/o");
}

TEST(RuntimeHome, PathsAndNothingCreated) {
  testlib::TempDir dir;
  auto root = dir / "home";
  auto store = RuntimeControlStore::from_env(kBrand, env_of({{"OSTREL_SERVER_HOME", root}}));
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store->runtime_dir(), root / "runtime");
  EXPECT_EQ(store->clients_dir(), root / "runtime" / "clients");
  EXPECT_EQ(store->logs_dir(), root / "runtime" / "logs");
  EXPECT_EQ(store->desktop_dir(), root / "desktop");
  EXPECT_EQ(store->endpoint_file(), root / "runtime" / "default.json");
  EXPECT_EQ(store->auth_file(), root / "runtime" / "runtime-auth.json");
  EXPECT_EQ(store->lock_file(), root / "runtime" / "runtime.lock");
  EXPECT_EQ(store->install_file(), root / "install.json");
  // The root was never made beforehand, so its absence proves that neither from_env nor the path
  // getters create anything.
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(RuntimeHome, LayoutIsPrivate) {
  testlib::TempDir dir;
  auto root = dir / "a" / "root";
  std::filesystem::create_directories(root);
  ::chmod(root.c_str(), 0755);
  ::umask(022);
  // The root already exists with mode 0755, so the 0700 expected below can come only from
  // ensure_layout tightening it.
  auto store = at_root(root);
  ASSERT_TRUE(store.ensure_layout().ok());
  for (const auto &p : {store.root(), store.runtime_dir(), store.clients_dir(), store.logs_dir(),
                        store.desktop_dir()})
    EXPECT_EQ(mode_of(p), 0700u) << p;
  // Only the last component is private; missing parents get the default mode.
  EXPECT_EQ(mode_of(dir / "a"), 0755u);
  // An existing directory is made private again each time.
  ::chmod(store.logs_dir().c_str(), 0777);
  ASSERT_TRUE(store.ensure_layout().ok());
  EXPECT_EQ(mode_of(store.logs_dir()), 0700u);
}

TEST(RuntimeHome, LayoutErrorsNameTheDirectory) {
  testlib::TempDir dir;
  // A regular file in the root's place makes directory creation fail whatever the user's rights.
  // The system's reason follows the colon and is left unmatched.
  testlib::write_file(dir / "root", "a file where the root should be");
  auto status = at_root(dir / "root").ensure_layout();
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.error(),
              testing::StartsWith("failed to create directory " + (dir / "root").string() + ": "));
}

TEST(RuntimeStoreHelpers, BundleDigest) {
  const std::string hex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  const std::string format =
      "default.json runtime_bundle_sha256 must use the sha256:<digest> format";
  const std::string digest =
      "default.json runtime_bundle_sha256 must contain a 64-character SHA-256 digest";
  // The prefix is checked first and is case-sensitive, while the digits may be of either case.
  // Length and alphabet are separate rules: substr(1) leaves 63 digits, adding "0" to the full
  // text gives 65, and substr(1) plus "g" is 64 characters again but not all hexadecimal.
  const struct {
    std::string value;
    std::string error;  // empty: accepted
  } cases[] = {
      {"sha256:" + hex64, ""},
      {"sha256:" + upper, ""},
      {"sha256:" + hex64.substr(1), digest},
      {"sha256:" + hex64 + "0", digest},
      {"sha256:" + hex64.substr(1) + "g", digest},
      {"sha256:", digest},
      {"SHA256:" + hex64, format},
      {"sha256", format},
      {"", format},
      {hex64, format},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    auto status = validate_bundle_sha256(c.value);
    EXPECT_EQ(status.ok(), c.error.empty());
    // Also run for accepted values, so a successful status has to return an empty error text.
    EXPECT_EQ(status.error(), c.error);
  }
}

TEST(RuntimeStoreHelpers, Sha256HexAndIdentity) {
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string_view("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto identity = current_desktop_identity();
  EXPECT_EQ(identity.owner_kind, "desktop");
  EXPECT_EQ(identity.pid, static_cast<std::uint32_t>(::getpid()));
  // The client id is derived from the process id: process 4242 would be desktop_4242.
  EXPECT_EQ(identity.client_id, "desktop_" + std::to_string(::getpid()));
}

TEST(RuntimeStoreHelpers, TimestampIsUtcRfc3339) {
  // One second of slack, because a text with a shortened fraction parses to a moment slightly
  // before the clock reading it came from.
  auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
  auto text = current_timestamp();
  // The fraction is optional and may not end in zero: 31.25Z matches, 31.250Z does not.
  EXPECT_THAT(
      text,
      MatchesRegex(
          R"([0-9]{4}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9](\.[0-9]*[1-9])?Z)"));
  auto parsed = support::parse_rfc3339(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_GE(*parsed, before);
  EXPECT_LE(*parsed, std::chrono::system_clock::now());
}

TEST(RuntimeStoreHelpers, ErrorTextsAndDurations) {
  EXPECT_EQ(set_permissions_error("/a/b", "EPERM"), "failed to set permissions on /a/b: EPERM");
  EXPECT_EQ(write_error("/a/b", "x"), "failed to write /a/b: x");
  EXPECT_EQ(sync_error("/a/b", "x"), "failed to sync /a/b: x");
  EXPECT_EQ(move_error("/a/.b.1.tmp", "/a/b", "x"), "failed to move /a/.b.1.tmp to /a/b: x");
  // Whole seconds are written in seconds; anything else stays in milliseconds, so 1500 ms is
  // neither rounded nor written as 1.5s.
  EXPECT_EQ(short_duration(std::chrono::seconds(3)), "3s");
  EXPECT_EQ(short_duration(std::chrono::milliseconds(250)), "250ms");
  EXPECT_EQ(short_duration(std::chrono::milliseconds(1500)), "1500ms");
}

TEST(RuntimeStoreWrite, JsonFileShape) {
  testlib::TempDir dir;
  ::umask(022);
  // The directory "made" does not exist yet, so the write has to create the parent too.
  auto target = dir / "made" / "state.json";
  support::json::Value value = support::json::Value::object();
  // Added in reverse alphabetical order, so the expected text shows that keys keep their insertion
  // order.
  value["zeta"] = 1;
  value["alpha"] = "x";
  ASSERT_TRUE(write_json_file(target, value).ok());
  EXPECT_EQ(testlib::read_file(target), "{\n  \"zeta\": 1,\n  \"alpha\": \"x\"\n}\n");
  // A umask of 022 would still let group and others read, so 0600 has to come from the writer.
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "made" /
                                       (".state.json." + std::to_string(::getpid()) + ".tmp")));

  auto no_parent = write_json_file("state.json", value);
  EXPECT_EQ(no_parent.error(), "path state.json has no parent directory");

  support::json::Value bad = support::json::Value::object();
  // A lone 0xff byte is not valid UTF-8 and cannot be written as JSON text.
  bad["text"] = std::string("\xff");
  auto unserializable = write_json_file(target, bad);
  EXPECT_THAT(unserializable.error(),
              testing::StartsWith("failed to serialize " + target.string() + ": "));
  // The earlier contents survive, so a value that cannot be serialized must fail before the target
  // is replaced.
  EXPECT_EQ(testlib::read_file(target), "{\n  \"zeta\": 1,\n  \"alpha\": \"x\"\n}\n");
}

}  // namespace
}  // namespace ostrel::runtime_control_store
