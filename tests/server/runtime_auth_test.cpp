/*
 * Exercises how the runtime control store creates, reads and validates its auth record on a real
 * temporary directory. The fixture gives each test a new root, and write_record plants a record
 * there, well formed or with a chosen edit and file mode, so the store's answer can be compared
 * with exact error text. Several tests also compare the file before and after, since a refused
 * record must stay untouched. Together they pin the order of checks: parsing, then field rules,
 * then permissions.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "server/runtime_control_store.hpp"
#include "support/time.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::runtime_control_store {
namespace {

namespace json = support::json;
using testing::ElementsAre;
using testing::MatchesRegex;
using testing::StartsWith;

using testlib::mode_of;

class RuntimeAuth : public testing::Test {
 protected:
  testlib::TempDir dir_;
  // Declared after dir_ because members initialise in declaration order and this path is built
  // from dir_.
  RuntimeControlStore store_ = at_root(dir_ / "root");
  std::string path() const { return store_.auth_file().string(); }

  // A valid record text with one edit, written with `mode`.
  void write_record(mode_t mode, const std::function<void(json::Value &)> &edit = {}) {
    // A failing ASSERT here returns only from this helper; the calling test carries on.
    ASSERT_TRUE(store_.ensure_layout().ok());
    json::Value v = json::Value::object();
    v["record_version"] = "v1";
    v["scheme"] = "runtime_ticket";
    v["issuer"] = "veltan-host";
    v["audience"] = "veltan-runtime";
    // 43 characters at 6 bits each carry 258 bits, the shortest length that reaches 256.
    v["shared_secret"] = std::string(43, 'A');
    v["created_at"] = "2026-03-01T08:15:30Z";
    if (edit) edit(v);
    testlib::write_file(store_.auth_file(), v.dump(2) + "\n");
    // An explicit chmod sets the exact mode, because the umask would mask bits requested at
    // creation.
    ASSERT_EQ(::chmod(store_.auth_file().c_str(), mode), 0);
  }
};

// The 022 umask still lets group and others read, so a plain create would typically yield 0644.
// Seeing 0600 and 0700 therefore shows that the store restricts the modes itself.
TEST_F(RuntimeAuth, CreatedOncePrivateAndReadBackUnchanged) {
  ::umask(022);
  auto created = store_.ensure_auth();
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(mode_of(store_.auth_file()), 0600u);
  EXPECT_EQ(mode_of(store_.runtime_dir()), 0700u);

  const std::string text = testlib::read_file(store_.auth_file());
  ASSERT_TRUE(text.ends_with("}\n"));
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  std::vector<std::string> keys;
  for (const auto &item : parsed->items()) keys.push_back(item.key());
  // ElementsAre checks order as well as content, so output with sorted keys, which would start
  // with audience, fails.
  EXPECT_THAT(keys, ElementsAre("record_version", "scheme", "issuer", "audience", "shared_secret",
                                "created_at"));
  EXPECT_EQ((*parsed)["record_version"], "v1");
  EXPECT_EQ((*parsed)["scheme"], "runtime_ticket");
  EXPECT_EQ((*parsed)["issuer"], "veltan-host");
  EXPECT_EQ((*parsed)["audience"], "veltan-runtime");
  // 64 characters at 6 bits each make 384 bits, above the 256-bit minimum.
  EXPECT_THAT((*parsed)["shared_secret"].get<std::string>(), MatchesRegex("[A-Za-z0-9_-]{64}"));
  EXPECT_EQ((*parsed)["shared_secret"], created->shared_secret);
  EXPECT_TRUE(support::parse_rfc3339((*parsed)["created_at"].get<std::string>()).ok());
  // Offset 2 follows the opening brace and newline. A four-space indent would match at 4 instead.
  EXPECT_EQ(text.find("  \"record_version\""), 2u);  // two-space indent

  auto again = store_.ensure_auth();
  ASSERT_TRUE(again.ok()) << again.error();
  // A second call must return the stored record; a regenerated secret would cut off anyone still
  // holding the first one.
  EXPECT_EQ(*again, *created);
  EXPECT_EQ(testlib::read_file(store_.auth_file()), text);
  auto read = store_.read_auth();
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ(**read, *created);
}

TEST_F(RuntimeAuth, SecretsDifferBetweenRoots) {
  auto first = store_.ensure_auth();
  auto second = at_root(dir_ / "other").ensure_auth();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->shared_secret, second->shared_secret);
}

TEST_F(RuntimeAuth, OpenToGroupOrOthersIsRefusedAndLeftAsItIs) {
  // 0610 grants the group execute only, yet it is refused with the same message, so the rule
  // covers more than the read and write bits it mentions.
  for (mode_t mode : {0644, 0640, 0604, 0620, 0602, 0610}) {
    SCOPED_TRACE(mode);
    write_record(mode);
    const std::string before = testlib::read_file(store_.auth_file());
    for (int call = 0; call < 2; ++call) {
      auto result = call == 0 ? store_.ensure_auth().error() : store_.read_auth().error();
      EXPECT_EQ(result, path() + " must not be readable or writable by group/other");
    }
    EXPECT_EQ(testlib::read_file(store_.auth_file()), before);
    EXPECT_EQ(mode_of(store_.auth_file()), mode);
  }
}

TEST_F(RuntimeAuth, AbsentOnlyWhenTheFileDoesNotExist) {
  // Runs before the layout is made: a missing file is a successful read holding an empty optional,
  // not an error.
  auto absent = store_.read_auth();
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  // A name whose metadata cannot be read is not a missing secret: nothing is
  // created in its place.
  ASSERT_TRUE(store_.ensure_layout().ok());
  // The relative target resolves to the link itself, so stat fails with ELOOP rather than ENOENT.
  std::filesystem::create_symlink("runtime-auth.json", store_.auth_file());
  auto looped = store_.ensure_auth();
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error(), "failed to stat " + path() + ": Too many levels of symbolic links");
  EXPECT_TRUE(std::filesystem::is_symlink(store_.auth_file()));

  auto file_root = at_root(dir_ / "file-root");
  std::filesystem::create_directory(file_root.root());
  // A regular file where the directory belongs makes stat fail with ENOTDIR, which must not count
  // as absent either.
  testlib::write_file(file_root.runtime_dir(), "not a directory");
  EXPECT_EQ(file_root.read_auth().error(),
            "failed to stat " + file_root.auth_file().string() + ": Not a directory");
}

// Each of the first four cases also breaks the next field, so the message shows which check ran
// first. For the secret, length precedes alphabet: 41 characters plus "=" total 42 and get the
// length error, while 43 plus "=" pass the length check and fail on padding.
TEST_F(RuntimeAuth, RecordRulesInOrder) {
  const struct {
    const char *name;
    std::function<void(json::Value &)> edit;
    std::string error;  // after "<path> "
  } cases[] = {
      {"version",
       [](json::Value &v) {
         v["record_version"] = "v2";
         v["scheme"] = "x";
       },
       "record_version must be v1, got v2"},
      {"scheme",
       [](json::Value &v) {
         v["scheme"] = "basic";
         v["issuer"] = "x";
       },
       "scheme must be runtime_ticket, got basic"},
      {"issuer",
       [](json::Value &v) {
         v["issuer"] = "someone";
         v["audience"] = "x";
       },
       "issuer must be veltan-host, got someone"},
      {"audience",
       [](json::Value &v) {
         v["audience"] = "other";
         v["shared_secret"] = "=";
       },
       "audience must be veltan-runtime, got other"},
      {"42 characters", [](json::Value &v) { v["shared_secret"] = std::string(42, 'a'); },
       "shared_secret must be at least 256-bit base64url"},
      {"short and padded", [](json::Value &v) { v["shared_secret"] = std::string(41, 'a') + "="; },
       "shared_secret must be at least 256-bit base64url"},
      {"padding", [](json::Value &v) { v["shared_secret"] = std::string(43, 'a') + "="; },
       "shared_secret must be base64url without padding"},
      {"standard alphabet", [](json::Value &v) { v["shared_secret"] = std::string(43, 'a') + "+"; },
       "shared_secret must be base64url without padding"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Validation comes before the permission check.
    write_record(0644, c.edit);
    const std::string before = testlib::read_file(store_.auth_file());
    EXPECT_EQ(store_.ensure_auth().error(), path() + " " + c.error);
    EXPECT_EQ(testlib::read_file(store_.auth_file()), before);
  }
}

TEST_F(RuntimeAuth, ParseErrors) {
  const struct {
    const char *name;
    std::function<void(json::Value &)> edit;
    std::string error;
  } cases[] = {
      {"missing key", [](json::Value &v) { v.erase("created_at"); }, "missing field `created_at`"},
      {"wrong type", [](json::Value &v) { v["shared_secret"] = 7; },
       "invalid type: integer `7`, expected a string"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write_record(0600, c.edit);
    // Only the start is compared, which leaves room for further parser detail such as a position.
    EXPECT_THAT(store_.read_auth().error(),
                StartsWith("failed to parse " + path() + ": " + c.error));
  }
  write_record(0600);
  // Two JSON values in a row: the first is valid alone, so this fails only if the parser rejects
  // trailing content.
  testlib::write_file(store_.auth_file(), testlib::read_file(store_.auth_file()) + "{}");
  EXPECT_THAT(store_.read_auth().error(), StartsWith("failed to parse " + path() + ": "));
}

TEST_F(RuntimeAuth, FreshRecordsAreValid) {
  // Repeated because the secret differs between records, so an occasional bad length or character
  // has more chances to show.
  for (int i = 0; i < 20; ++i) {
    auto record = new_auth_record();
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->shared_secret.size(), 64u);
    EXPECT_TRUE(validate_auth_record(*record, "x").ok());
  }
}

}  // namespace
}  // namespace ostrel::runtime_control_store
