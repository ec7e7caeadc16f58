// Service credentials through the fake server's host API.
#include "server/access_token.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bootstrap_fixture.hpp"
#include "server/server_host.hpp"
#include "support/json/json.hpp"

namespace ostrel::testing_server {
namespace {

using veltan_server::access_token;

class AccessTokenTest : public FakeServerTest {
 protected:
  // A cached connection, as a successful bootstrap leaves it.
  veltan_server::BootstrapConnection bootstrap_now() {
    auto connection =
        shell::run_inline(veltan_server::run_bootstrap_task(host(), "acct-1", std::nullopt));
    EXPECT_TRUE(connection) << connection.error();
    return connection.value();
  }
  fs::path caps_path() const { return profile() / "owner-capabilities.json"; }
  std::size_t bootstraps() const { return calls("bootstrap").size(); }

  void shut_down_daemon(const veltan_server::BootstrapConnection &c) {
    httplib::Client client("127.0.0.1", port_of(c.server.base_url));
    auto reply = client.Post(
        "/veltan-server/v1/shutdown",
        {{"authorization", *veltan_server::find_entry(c.server.headers, "authorization")}}, "",
        "application/json");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 202);
    // Gone once nothing listens on its port any more.
    for (int i = 0; i < 200; ++i) {
      httplib::Client probe("127.0.0.1", port_of(c.server.base_url));
      if (!probe.Get("/fake/ping")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the fake server did not shut down";
  }
  static int port_of(const std::string &base_url) {
    return std::stoi(base_url.substr(base_url.rfind(':') + 1));
  }
};

TEST_F(AccessTokenTest, UpdateStoppingServicesRefusesBeforeAnything) {
  std::atomic<bool> stopping{true};
  auto h = host();
  h.services_stopping = &stopping;
  for (bool current_only : {true, false}) {
    auto answer = shell::run_inline(access_token(h, "acct-1", std::nullopt, current_only));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "update_busy");
  }
  EXPECT_EQ(bootstraps(), 0u);
}

TEST_F(AccessTokenTest, CurrentOnlyWithoutCacheIsNullAndStartsNothing) {
  auto answer = shell::run_inline(access_token(host(), "acct-1", std::nullopt, true));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(bootstraps(), 0u);
}

TEST_F(AccessTokenTest, CachedConnectionIsUsedForIssueRejectAndCurrent) {
  bootstrap_now();
  auto issued = shell::run_inline(access_token(host(), "acct-1", std::nullopt, false));
  ASSERT_TRUE(issued) << issued.error();
  EXPECT_EQ((*issued)["accessToken"], "fake-access-1");
  EXPECT_EQ((*issued)["deviceSessionId"], "fake-device-session");

  auto replaced = shell::run_inline(access_token(host(), "acct-1", std::string("hash-1"), false));
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ((*replaced)["replaced"], true);

  auto current = shell::run_inline(access_token(host(), "acct-1", std::string("hash-1"), true));
  ASSERT_TRUE(current) << current.error();
  EXPECT_EQ((*current)["accessToken"], "fake-access-2");
  EXPECT_EQ(bootstraps(), 1u);

  auto posts = requests("POST", "/_host/v1/service-credential");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["auth"], "host");
  EXPECT_EQ(posts[0]["body"], "{}");
  EXPECT_EQ(posts[0]["contentType"], "application/json");
  auto rejects = requests("POST", "/_host/v1/service-credential/reject");
  ASSERT_EQ(rejects.size(), 1u);
  EXPECT_EQ(rejects[0]["body"], R"({"tokenHash":"hash-1"})");
  auto gets = requests("GET", "/_host/v1/service-credential");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0]["auth"], "host");
  EXPECT_EQ(gets[0]["body"], "");
}

TEST_F(AccessTokenTest, CurrentOnlyWithServerGoneIsConnectionLostWithoutBootstrap) {
  auto c = bootstrap_now();
  shut_down_daemon(c);
  auto answer = shell::run_inline(access_token(host(), "acct-1", std::nullopt, true));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "veltan_connection_lost");
  EXPECT_EQ(bootstraps(), 1u);
}

TEST_F(AccessTokenTest, ServerGoneBootstrapsOnceAndExchangesAgain) {
  auto c = bootstrap_now();
  shut_down_daemon(c);
  auto answer = shell::run_inline(access_token(host(), "acct-1", std::nullopt, false));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(bootstraps(), 2u);
  auto cache = veltan_server::credential_connection().lock();
  ASSERT_TRUE(cache->has_value());
  EXPECT_NE((*cache)->connection.server.instance_id, c.server.instance_id);
}

TEST_F(AccessTokenTest, MissingCapabilitiesBootstrapOnceAndTheSecondErrorIsTheAnswer) {
  bootstrap_now();
  fs::remove(caps_path());
  set_scenario({{"writeCapabilities", false}});
  auto answer = shell::run_inline(access_token(host(), "acct-1", std::nullopt, false));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "veltan_connection_lost");
  EXPECT_EQ(bootstraps(), 2u);

  set_scenario(Json::object());
  answer = shell::run_inline(access_token(host(), "acct-1", std::nullopt, false));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(bootstraps(), 3u);
}

TEST_F(AccessTokenTest, CapabilityFileChecks) {
  bootstrap_now();
  const std::string good = testlib::read_file(caps_path());
  struct Case {
    const char *name;
    std::function<void()> prepare;
    std::string error;
  };
  const fs::path private_copy = tmp_.path() / "private-caps.json";
  const Case cases[] = {
      {"GroupReadable", [&] { fs::permissions(caps_path(), fs::perms(0640)); },
       "Ostrel host capability permissions are unsafe"},
      {"OthersReadable", [&] { fs::permissions(caps_path(), fs::perms(0604)); },
       "Ostrel host capability permissions are unsafe"},
      {"SymbolicLink",
       [&] {
         testlib::write_file(private_copy, good);
         fs::permissions(private_copy, fs::perms(0600));
         fs::remove(caps_path());
         fs::create_symlink(private_copy, caps_path());
       },
       "Invalid Ostrel host capability file"},
      {"Directory",
       [&] {
         fs::remove(caps_path());
         fs::create_directory(caps_path());
       },
       "Invalid Ostrel host capability file"},
      {"NotJson", [&] { testlib::write_file(caps_path(), "not json"); },
       "Invalid Ostrel host capability"},
      {"MissingToken",
       [&] { testlib::write_file(caps_path(), R"({"instanceId":"x","protocolVersion":1})"); },
       "Invalid Ostrel host capability"},
      {"WrongType",
       [&] {
         testlib::write_file(caps_path(),
                             R"({"instanceId":"x","protocolVersion":"1","hostToken":"t"})");
       },
       "Invalid Ostrel host capability"},
      {"OtherInstance",
       [&] {
         testlib::write_file(caps_path(),
                             R"({"instanceId":"other","protocolVersion":1,"hostToken":"t"})");
       },
       "veltan_connection_lost"},
      {"ProtocolTwo",
       [&] {
         Json caps = Json::parse(good);
         caps["protocolVersion"] = 2;
         testlib::write_file(caps_path(), caps.dump());
       },
       "veltan_connection_lost"},
      {"EmptyToken",
       [&] {
         Json caps = Json::parse(good);
         caps["hostToken"] = "";
         testlib::write_file(caps_path(), caps.dump());
       },
       "veltan_connection_lost"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(caps_path(), ec);
    testlib::write_file(caps_path(), good);
    fs::permissions(caps_path(), fs::perms(0600));
    c.prepare();
    // currentOnly: the cached record is used and no bootstrap rewrites the file.
    auto answer = shell::run_inline(access_token(host(), "acct-1", std::nullopt, true));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(bootstraps(), 1u);
}

struct StatusCase {
  const char *name;
  Json route;  // the reply of the credential call
  bool current_only;
  std::optional<std::string> hash;
  std::optional<Json> value;  // the answer, or
  std::string error;          // the error
};

class AccessTokenStatusTest : public AccessTokenTest,
                              public ::testing::WithParamInterface<StatusCase> {};

TEST_P(AccessTokenStatusTest, MapsTheReply) {
  const auto &c = GetParam();
  bootstrap_now();
  std::string key = c.current_only ? "GET /_host/v1/service-credential"
                    : c.hash       ? "POST /_host/v1/service-credential/reject"
                                   : "POST /_host/v1/service-credential";
  set_scenario({{"routes", {{key, c.route}}}, {"writeCapabilities", true}});
  auto answer = shell::run_inline(access_token(host(), "acct-1", c.hash, c.current_only));
  if (c.value) {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(support::json::write_compact(*answer), c.value->dump());
  } else {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
}

const std::string kNoSession = "Ostrel identity service could not access the current session";

INSTANTIATE_TEST_SUITE_P(
    Table, AccessTokenStatusTest,
    ::testing::Values(
        StatusCase{"Ok",
                   {{"status", 200}, {"body", {{"accessToken", "t"}}}},
                   false,
                   std::nullopt,
                   Json{{"accessToken", "t"}},
                   ""},
        StatusCase{"NotJson",
                   {{"status", 200}, {"rawBody", "<html>"}},
                   false,
                   std::nullopt,
                   std::nullopt,
                   "Invalid Ostrel identity response"},
        StatusCase{"NotFoundCurrentOnly", {{"status", 404}}, true, std::nullopt, Json(nullptr), ""},
        StatusCase{"MethodNotAllowedCurrentOnly",
                   {{"status", 405}},
                   true,
                   std::nullopt,
                   Json(nullptr),
                   ""},
        StatusCase{
            "NotFoundIssue", {{"status", 404}}, false, std::nullopt, std::nullopt, kNoSession},
        StatusCase{"Reauth",
                   {{"status", 401}, {"body", {{"error", {{"code", "reauth_required"}}}}}},
                   true,
                   std::nullopt,
                   std::nullopt,
                   "veltan_reauth_required"},
        StatusCase{"Unauthorized",
                   {{"status", 401}, {"body", {{"error", {{"code", "UNAUTHORIZED"}}}}}},
                   true,
                   std::nullopt,
                   std::nullopt,
                   "veltan_connection_lost"},
        StatusCase{"OtherUnauthorized",
                   {{"status", 401}, {"body", {{"error", {{"code", "NOPE"}}}}}},
                   true,
                   std::nullopt,
                   std::nullopt,
                   kNoSession},
        StatusCase{"UnauthorizedNotJson",
                   {{"status", 401}, {"rawBody", "denied"}},
                   true,
                   std::nullopt,
                   std::nullopt,
                   "Invalid Ostrel identity error response"},
        StatusCase{"ConflictOnReject",
                   {{"status", 409}},
                   false,
                   std::string("h"),
                   Json{{"authenticated", true}},
                   ""},
        StatusCase{"ConflictCurrentOnlyWithHash",
                   {{"status", 409}},
                   true,
                   std::string("h"),
                   Json{{"authenticated", true}},
                   ""},
        StatusCase{"ConflictWithoutHash",
                   {{"status", 409}},
                   false,
                   std::nullopt,
                   std::nullopt,
                   kNoSession},
        StatusCase{"ServerError", {{"status", 500}}, false, std::nullopt, std::nullopt, kNoSession},
        // A body past the bound is an unreadable reply, not an unreachable server.
        StatusCase{"OversizedCredential", oversized_reply(200), false, std::nullopt, std::nullopt,
                   "Invalid Ostrel identity response"},
        StatusCase{"OversizedUnauthorized", oversized_reply(401), true, std::nullopt, std::nullopt,
                   "Invalid Ostrel identity error response"},
        StatusCase{"OversizedNotFoundCurrentOnly", oversized_reply(404), true, std::nullopt,
                   Json(nullptr), ""},
        StatusCase{"OversizedServerError", oversized_reply(500), false, std::nullopt, std::nullopt,
                   kNoSession}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AccessTokenTest, CacheForAnotherHomeOrAccountIsNotUsed) {
  bootstrap_now();
  auto other = host();
  fs::path other_home = tmp_.path() / "other-home";
  other.server_home = [other_home]() -> Result<fs::path> { return other_home; };
  auto answer = shell::run_inline(access_token(other, "acct-1", std::nullopt, true));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());

  answer = shell::run_inline(access_token(host(), "acct-2", std::nullopt, true));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());

  // The same home written differently is the same home.
  auto spelled = host();
  fs::path spelled_home = fs::path(home().string() + "/");
  spelled.server_home = [spelled_home]() -> Result<fs::path> { return spelled_home; };
  answer = shell::run_inline(access_token(spelled, "acct-1", std::nullopt, true));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->is_null());
  EXPECT_EQ(bootstraps(), 1u);
}

TEST_F(AccessTokenTest, PoisonedCacheCountsAsNone) {
  bootstrap_now();
  try {
    auto guard = veltan_server::credential_connection().lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error &) {
  }
  ASSERT_TRUE(veltan_server::credential_connection().is_poisoned());
  auto answer = shell::run_inline(access_token(host(), "acct-1", std::nullopt, true));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
}

TEST_F(AccessTokenTest, RefusedConnectionIsLost) {
  auto c = bootstrap_now();
  shut_down_daemon(c);
  auto cache = veltan_server::credential_connection().lock();
  ASSERT_TRUE(cache->has_value());
  EXPECT_EQ(veltan_server::exchange_service_credential((*cache)->connection, home(), "acct-1",
                                                       std::nullopt, true)
                .error(),
            "veltan_connection_lost");
}

TEST(AccessTokenPaths, ComponentComparison) {
  using veltan_server::same_path_components;
  EXPECT_TRUE(same_path_components("/a/b", "/a//b"));
  EXPECT_TRUE(same_path_components("/a/b", "/a/b/"));
  EXPECT_TRUE(same_path_components("/a/b", "/a/./b"));
  EXPECT_FALSE(same_path_components("/a/b", "/a/c"));
  EXPECT_FALSE(same_path_components("/a/b", "a/b"));
  EXPECT_FALSE(same_path_components("/a/b/..", "/a"));
}

}  // namespace
}  // namespace ostrel::testing_server
