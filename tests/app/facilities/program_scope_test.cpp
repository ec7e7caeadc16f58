/*
 * Checks which programs the shell's execute command may start and which addresses may be opened.
 * Most execute cases take a real grant from the permission authority, turn it into JSON and hand
 * that to resolve_execute, so the built-in tables and the resolver are tested together. The raw
 * validator case writes its scope by hand instead, in the same JSON shape. The address cases call
 * open_allowed directly and need no grant.
 */
#include "app/facilities/program_scope.hpp"

#include <gtest/gtest.h>

#include "app/permissions/authority.hpp"
#include "app/permissions/shell_judge.hpp"

namespace ostrel::facilities {
namespace {

using shell::Json;

// The scopes an allowed call of execute from "main" takes to the facility.
Json execute_scopes() {
  auto authority = permissions::build_permission_authority();
  auto grant = authority.judge("plugin:shell|execute", "main", permissions::CallOrigin::local());
  EXPECT_TRUE(grant.ok());
  return permissions::grant_json(*grant);
}

// The accepted rows name exec-sh and pass -c plus one non-empty argument without whitespace. The
// name, the sidecar flag, the number of arguments and their text must all fit, so one more
// argument after a good pair is refused too.
TEST(ResolveExecute, OnlyTheEntryWithAFullyMatchingArgument) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    bool sidecar;
    bool allowed;
  };
  // The row with a NUL gives its length, 3, because a plain literal would end at the NUL and test
  // "a" instead.
  const std::vector<Case> cases = {
      {"exec-sh", {"-c", "echo"}, false, true},
      {"exec-sh", {"-c", "printf${IFS}%s>/tmp/x;exit${IFS}3"}, false, true},
      {"exec-sh", {"-c", "ünïcode"}, false, true},
      {"exec-sh", {"-c", "echo hi"}, false, false},
      {"exec-sh", {"-c", "echo\thi"}, false, false},
      {"exec-sh", {"-c", "echo\nhi"}, false, false},
      {"exec-sh", {"-c", "echo\rhi"}, false, false},
      {"exec-sh", {"-c", "echo\u00a0hi"}, false, false},  // no-break space
      {"exec-sh", {"-c", "echo\u3000hi"}, false, false},  // ideographic space
      {"exec-sh", {"-c", " "}, false, false},
      {"exec-sh", {"-c", "trailing "}, false, false},
      {"exec-sh", {"-c", ""}, false, false},
      {"exec-sh", {"-c", std::string("a\0b", 3)}, false, false},
      {"exec-sh", {"-x", "echo"}, false, false},
      {"exec-sh", {"echo"}, false, false},
      {"exec-sh", {}, false, false},
      {"exec-sh", {"-c", "echo", "more"}, false, false},
      {"exec-sh", {"-c", "echo"}, true, false},
      {"exec-bash", {"-c", "echo"}, false, false},
      {"sh", {"-c", "echo"}, false, false},
      {"EXEC-SH", {"-c", "echo"}, false, false},
      {"", {"-c", "echo"}, false, false},
  };
  Json scopes = execute_scopes();
  for (const auto &c : cases) {
    auto run = resolve_execute(scopes, c.name, c.args, c.sidecar);
    EXPECT_EQ(run.ok(), c.allowed)
        << c.name << " " << ::testing::PrintToString(c.args) << ": " << run.error();
    // The entry's name is a key, not the program: exec-sh resolves to /bin/sh, and the arguments
    // pass through unchanged.
    if (run.ok()) {
      EXPECT_EQ(run->program, "/bin/sh");
      EXPECT_EQ(run->args, c.args);
    }
  }
}

TEST(ResolveExecute, NoScopeOrADenyMeansNothingRuns) {
  const std::vector<std::string> args = {"-c", "echo"};
  // A null scope and an empty scope list both refuse, so a missing permission does not turn into a
  // free one.
  EXPECT_FALSE(resolve_execute(Json(), "exec-sh", args, false).ok());
  EXPECT_FALSE(
      resolve_execute(Json{{"command_scopes", Json::array()}}, "exec-sh", args, false).ok());
  Json scopes = execute_scopes();
  // The deny entry carries just a name and sits beside the allow entry that lets these same
  // arguments through in the table above. The exact error shows that the deny decided, not a
  // failed match.
  scopes["command_scopes"][0]["deny"].push_back(Json{{"name", "exec-sh"}});
  auto run = resolve_execute(scopes, "exec-sh", args, false);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "program exec-sh is denied by the execute scope");
}

TEST(ResolveExecute, RawValidatorsSearchInsteadOfMatchingWhole) {
  // With raw set, finding the pattern somewhere in the argument is enough: "^[a-z]+" finds "abc"
  // in "abc;rm" and accepts it. In ";abc" the ^ ties the search to the first character, a
  // semicolon, so nothing is found. A whole match would refuse both.
  Json entry = {{"name", "grep"},
                {"cmd", "/bin/grep"},
                {"sidecar", false},
                {"args", Json::array({Json{{"validator", "^[a-z]+"}, {"raw", true}}})}};
  Json scope = Json::object();
  scope["allow"] = Json::array({entry});
  scope["deny"] = Json::array();
  Json scopes = Json::object();
  scopes["command_scopes"] = Json::array({scope});
  scopes["global_scope"] = nullptr;
  std::vector<std::string> prefixed = {"abc;rm"}, not_prefixed = {";abc"};
  EXPECT_TRUE(resolve_execute(scopes, "grep", prefixed, false).ok());
  EXPECT_FALSE(resolve_execute(scopes, "grep", not_prefixed, false).ok());
}

TEST(OpenPattern, BuiltInAddresses) {
  struct Case {
    const char *address;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com", true},
      {"http://a/b", true},
      {"mailto:someone@x", true},
      {"tel:12345", true},
      {"https://ab", true},
      {"https://a", false},
      {"tel:1", false},
      {"https://", false},
      {"https:///etc", false},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://host/x", false},
      {"HTTPS://example.com", false},
      {"https://a\nb", false},
      {" https://example.com", false},
  };
  for (const auto &c : cases) EXPECT_EQ(open_allowed(c.address), c.allowed) << c.address;
}

}  // namespace
}  // namespace ostrel::facilities
