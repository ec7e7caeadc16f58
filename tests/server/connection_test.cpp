// The connection record: strict reading, validation texts, readiness, the web
// interface's form and the memory-service origin.
#include "server/connection.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/json/json.hpp"

namespace ostrel::veltan_server {
namespace {

using Json = nlohmann::ordered_json;

// Builds one valid connection record and changes it a little per case, to check the stages a
// server's answer goes through: strict reading into a struct, validation of account, kernel
// version and endpoints, then the readiness decision. Because the starting record passes every
// stage, a refusal can be traced to the edit made. Further tests check the exact text written for
// the web interface, the memory-service origin and the joining of local addresses.
Json good_record() {
  return Json::parse(R"({
    "protocolVersion": 1,
    "profile": {"id": "p1", "environment": "prod", "accountId": "acct-1", "generation": "7"},
    "location": {"kind": "local", "directory": "/w"},
    "server": {"baseUrl": "http://127.0.0.1:4100/", "headers": {"authorization": "Bearer s"},
               "instanceId": "srv", "pid": 42, "version": "1.4.0"},
    "kernel": {"baseUrl": "http://127.0.0.1:4200/", "headers": {"authorization": "Bearer k"},
               "instanceId": "krn", "pid": 43, "version": "2.2.7"},
    "readiness": {"native": "ready", "location": "ready", "plugin": "active"}
  })");
}

// For records that are meant to be readable. A reading error is reported as a test failure, but
// the caller carries on with an empty connection, because ASSERT macros cannot be used in a
// function that returns a value.
BootstrapConnection read(const Json &j) {
  auto c = read_bootstrap_connection(j);
  EXPECT_TRUE(c) << c.error();
  return c.value_or(BootstrapConnection{});
}

TEST(ConnectionRead, StrictReader) {
  EXPECT_TRUE(parse_bootstrap_connection(good_record().dump()));
  Json j = good_record();
  j.erase("readiness");
  // The reader stops at a missing field and names it in backquotes.
  EXPECT_EQ(read_bootstrap_connection(j).error(), "missing field `readiness`");
  j = good_record();
  // The pid must fit an unsigned 32-bit number: -1 is below the range, and 4294967296, tried next,
  // is one above its largest value. Both must be refused, not wrapped around to some other pid.
  j["server"]["pid"] = -1;
  EXPECT_FALSE(read_bootstrap_connection(j));
  j = good_record();
  j["server"]["pid"] = 4294967296LL;
  EXPECT_FALSE(read_bootstrap_connection(j));
  j = good_record();
  j["location"]["n"] = 1;  // strings only
  EXPECT_FALSE(read_bootstrap_connection(j));
  // A key given twice is an error; an unknown key and a null kernel are not.
  EXPECT_FALSE(parse_bootstrap_connection(R"({"protocolVersion":1,"protocolVersion":1})"));
  j = good_record();
  j["extra"] = {1, 2};
  // Null counts as no kernel at all, so the optional stays empty. Reading allows this; whether the
  // connection can be used without a kernel is decided later by require_ready.
  j["kernel"] = nullptr;
  auto c = read_bootstrap_connection(j);
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(c->kernel);
  // Roots are the host's: never read from the server.
  j = good_record();
  j["roundtableWorkspaceRoots"] = {"/evil"};
  EXPECT_TRUE(read(j).roundtable_workspace_roots.empty());
}

// One row of the validation table. The edit is a plain function pointer, so the lambdas in the
// table cannot capture anything and must work on the record they are handed.
struct ValidateCase {
  const char *name;
  void (*edit)(Json &);
  const char *account;
  std::string error;  // empty: passes
};

const std::string kIncompatible = "Ostrel Server returned an incompatible connection";
const std::string kKernel = "Ostrel Server returned an incompatible kernel";
const std::string kInvalidEndpoint = "Ostrel Server returned an invalid local endpoint";
const std::string kLoopback = "Ostrel Server connection must use authenticated loopback HTTP";

class ValidateTest : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTest, GivesItsText) {
  Json j = good_record();
  GetParam().edit(j);
  // Each edited record still has to pass read, so the table holds only faults that the reader lets
  // through, such as a kernel without a version. Faults in the shape of the record belong in the
  // strict reader test.
  auto status = validate_connection(read(j), GetParam().account);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(status) << status.error();
  } else {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidateTest,
    ::testing::Values(
        ValidateCase{"Good", [](Json &) {}, "acct-1", ""},
        ValidateCase{"NoKernel", [](Json &j) { j.erase("kernel"); }, "acct-1", ""},
        ValidateCase{"Protocol2", [](Json &j) { j["protocolVersion"] = 2; }, "acct-1", kIncompatible},
        ValidateCase{"OtherAccount", [](Json &) {}, "acct-2", kIncompatible},
        ValidateCase{"AccountCase", [](Json &) {}, "ACCT-1", kIncompatible},
        ValidateCase{"DevEnvironment", [](Json &j) { j["profile"]["environment"] = "dev"; }, "acct-1",
                     kIncompatible},
        ValidateCase{"KernelVersion", [](Json &j) { j["kernel"]["version"] = "2.2.8"; }, "acct-1", kKernel},
        ValidateCase{"KernelWithoutVersion", [](Json &j) { j["kernel"].erase("version"); }, "acct-1", kKernel},
        ValidateCase{"NotAUrl", [](Json &j) { j["server"]["baseUrl"] = "not a url"; }, "acct-1", kInvalidEndpoint},
        ValidateCase{"Localhost", [](Json &j) { j["server"]["baseUrl"] = "http://localhost:4100/"; }, "acct-1",
                     kLoopback},
        ValidateCase{"Https", [](Json &j) { j["server"]["baseUrl"] = "https://127.0.0.1:4100/"; }, "acct-1",
                     kLoopback},
        ValidateCase{"NoPort", [](Json &j) { j["server"]["baseUrl"] = "http://127.0.0.1/"; }, "acct-1", kLoopback},
        ValidateCase{"DefaultPort", [](Json &j) { j["server"]["baseUrl"] = "http://127.0.0.1:80/"; }, "acct-1",
                     kLoopback},
        ValidateCase{"Path", [](Json &j) { j["server"]["baseUrl"] = "http://127.0.0.1:4100/api"; }, "acct-1",
                     kLoopback},
        ValidateCase{"Query", [](Json &j) { j["server"]["baseUrl"] = "http://127.0.0.1:4100/?a=1"; }, "acct-1",
                     kLoopback},
        ValidateCase{"Fragment", [](Json &j) { j["server"]["baseUrl"] = "http://127.0.0.1:4100/#f"; }, "acct-1",
                     kLoopback},
        ValidateCase{"User", [](Json &j) { j["server"]["baseUrl"] = "http://u@127.0.0.1:4100/"; }, "acct-1",
                     kLoopback},
        ValidateCase{"Password", [](Json &j) { j["server"]["baseUrl"] = "http://:p@127.0.0.1:4100/"; }, "acct-1",
                     kLoopback},
        ValidateCase{"Ipv6Loopback", [](Json &j) { j["server"]["baseUrl"] = "http://[::1]:4100/"; }, "acct-1",
                     kLoopback},
        ValidateCase{"CapitalAuthorizationOnly",
                     [](Json &j) { j["server"]["headers"] = {{"Authorization", "Bearer s"}}; }, "acct-1", kLoopback},
        ValidateCase{"EmptyAuthorization", [](Json &j) { j["server"]["headers"]["authorization"] = ""; }, "acct-1",
                     kLoopback},
        ValidateCase{"NoHeaders", [](Json &j) { j["server"]["headers"] = Json::object(); }, "acct-1", kLoopback},
        ValidateCase{"EmptyInstance", [](Json &j) { j["server"]["instanceId"] = ""; }, "acct-1", kLoopback},
        ValidateCase{"KernelEndpoint", [](Json &j) { j["kernel"]["baseUrl"] = "http://127.0.0.1:4200/x"; },
                     "acct-1", kLoopback},
        ValidateCase{"KernelVersionBeforeEndpoint",
                     [](Json &j) {
                       // Two faults at once, to fix the order of the checks: the kernel's version
                       // is judged before the server's address, so the kernel text wins over the
                       // invalid endpoint one.
                       j["kernel"]["version"] = "1";
                       j["server"]["baseUrl"] = "nope";
                     },
                     "acct-1", kKernel}),
    [](const auto &info) { return std::string(info.param.name); });

// A connection is ready when native and location are "ready", plugin is "active" and a kernel is
// present; an error beside those values is then ignored. Otherwise a known error code is passed
// on, and an unknown or absent one becomes KERNEL_START_FAILED. States are matched with their
// case, so "Ready" does not count.
TEST(ConnectionReady, ReadinessDecision) {
  struct Case {
    Json readiness;
    bool kernel;
    std::string error;  // empty: ready
  };
  const Case cases[] = {
      {{{"native", "ready"}, {"location", "ready"}, {"plugin", "active"}}, true, ""},
      {{{"native", "ready"},
        {"location", "ready"},
        {"plugin", "active"},
        {"error", "KERNEL_EXITED"}},
       true,
       ""},
      {{{"native", "ready"}, {"location", "ready"}, {"plugin", "active"}},
       false,
       "KERNEL_START_FAILED"},
      {{{"plugin", "activating"}, {"error", "PLUGIN_READINESS_TIMEOUT"}},
       true,
       "PLUGIN_READINESS_TIMEOUT"},
      {{{"plugin", "activating"}, {"error", "SOMETHING"}}, true, "KERNEL_START_FAILED"},
      {{{"native", "Ready"}, {"location", "ready"}, {"plugin", "active"}},
       true,
       "KERNEL_START_FAILED"},
      {Json::object(), true, "KERNEL_START_FAILED"},
      {{{"error", "reauth_required"}}, false, "reauth_required"},
  };
  for (const auto &c : cases) {
    Json j = good_record();
    // Replaces the whole readiness object, so states a row leaves out are truly absent and do not
    // keep the good record's values.
    j["readiness"] = c.readiness;
    if (!c.kernel) j.erase("kernel");
    auto ready = require_ready(read(j));
    if (c.error.empty()) {
      EXPECT_TRUE(ready) << c.readiness.dump();
    } else {
      ASSERT_FALSE(ready) << c.readiness.dump();
      EXPECT_EQ(ready.error(), c.error);
    }
  }
}

TEST(ConnectionSerialize, KeysInDeclaredOrder) {
  // Keys given in another order come back in the record's order.
  auto c = parse_bootstrap_connection(
      R"({"readiness":{"plugin":"active","native":"ready"},"kernel":null,"server":{"version":null,"pid":42,)"
      R"("instanceId":"srv","headers":{"authorization":"a","x-b":"b"},"baseUrl":"http://127.0.0.1:1/"},)"
      R"("location":{"z":"1","a":"2"},"profile":{"generation":"g","accountId":"acct","environment":"prod","id":"i"},)"
      R"("protocolVersion":1})");
  ASSERT_TRUE(c) << c.error();
  // Fixed fields are put in order, but the free-form location keeps the order it came in, "z"
  // before "a". An absent version or kernel is written as null, while a readiness state that was
  // not given and an empty list of roots are left out.
  EXPECT_EQ(
      serialize_bootstrap_connection(*c).value(),
      R"({"protocolVersion":1,"profile":{"id":"i","environment":"prod","accountId":"acct","generation":"g"},)"
      R"("location":{"z":"1","a":"2"},"server":{"baseUrl":"http://127.0.0.1:1/","headers":)"
      R"({"authorization":"a","x-b":"b"},"instanceId":"srv","pid":42,"version":null},"kernel":null,)"
      R"("readiness":{"plugin":"active","native":"ready"}})");
  // Once the host fills in the roots, the key appears between the profile and the location.
  c->roundtable_workspace_roots = {"/a/roundtable-workspaces"};
  EXPECT_NE(
      serialize_bootstrap_connection(*c).value().find(
          R"("generation":"g"},"roundtableWorkspaceRoots":["/a/roundtable-workspaces"],"location")"),
      std::string::npos);
}

TEST(ConnectionMemoryOrigin, Table) {
  struct Case {
    const char *text;
    const char *origin;  // null: invalid
  };
  const Case cases[] = {
      {"https://memory.veltan.example/", "https://memory.veltan.example"},
      {"https://memory.veltan.example", "https://memory.veltan.example"},
      {"https://memory.veltan.example:8443/", "https://memory.veltan.example:8443"},
      {"http://127.0.0.1:9000/", "http://127.0.0.1:9000"},
      {"http://localhost:9000/", "http://localhost:9000"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"http://memory.veltan.example/", nullptr},
      {"http://10.0.0.1/", nullptr},
      {"https://memory.veltan.example/v1", nullptr},
      {"https://memory.veltan.example/?q=1", nullptr},
      {"https://memory.veltan.example/#f", nullptr},
      {"https://u:p@memory.veltan.example/", nullptr},
      {"ftp://memory.veltan.example/", nullptr},
      {"not a url", nullptr},
  };
  for (const auto &c : cases) {
    auto origin = validated_memory_origin(c.text);
    if (c.origin) {
      // The placeholder turns an unexpected refusal into an ordinary mismatch that names the
      // address, without reading a value that is not there.
      EXPECT_EQ(origin.value_or("<error>"), c.origin) << c.text;
    } else {
      EXPECT_EQ(origin.error(), "memory_configuration_invalid") << c.text;
    }
  }
}

TEST(ConnectionUrls, JoinStripsOneTrailingSlash) {
  // The base may end in a slash or not; as the path starts with its own, either form must give
  // exactly one slash at the join.
  EXPECT_EQ(join_local_url("http://127.0.0.1:4100/", "/veltan-server/v1/identity"),
            "http://127.0.0.1:4100/veltan-server/v1/identity");
  EXPECT_EQ(join_local_url("http://127.0.0.1:4100", "/_host/v1/service-credential"),
            "http://127.0.0.1:4100/_host/v1/service-credential");
}

}  // namespace
}  // namespace ostrel::veltan_server
