// The network, login and gateway commands through the dispatcher of the
// headless harness: argument binding, events, launches and object errors.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "../app/app_harness.hpp"
#include "testlib/https_fixture.hpp"
#include "support/url/url.hpp"

namespace ostrel::testlib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough to be accepted, unlike "short" below, and made of characters that need no escaping,
// since it is pasted into both a URL and JSON text.
const std::string kState = "harness-state-0123456789";

// Sends one callback over a plain socket and returns the full answer with its headers. A refused
// connection gives a marker text, which then shows up in the failed assertion.
std::string post_callback(int port, const std::string &body) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "<no connection>";
  }
  // The state goes into the query as well as into the body that the caller passes. Content-Length
  // is the body's size in bytes.
  const std::string request = "POST /desktop-login/callback?state=" + kState +
                              " HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Reads until the peer closes the connection or an error occurs; the length in the answer is not
  // looked at.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

class NetworkCommands : public testing::Test {
 protected:
  // Members are built in this order, so the settings backend and the temporary homes are in place
  // before the host process starts, and they outlast it. The memory backend keeps GSettings values
  // out of the user's own store.
  ScopedEnv backend{"GSETTINGS_BACKEND", "memory"};
  TempHomes homes;
  HarnessClient client{{}};
};

TEST_F(NetworkCommands, LoginCallbackReachesThePages) {
  EXPECT_EQ(client.invoke("start_desktop_login_listener", {{"state", "short"}}).error_value(), "Invalid login state");

  Invoked started = client.invoke("start_desktop_login_listener", {{"state", kState}});
  ASSERT_TRUE(started.json) << started.error.value_or("");
  // The listener's port is known only from the URL it returns.
  auto url = support::parse_url(started.value()["callbackUrl"].get<std::string>());
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host(), "127.0.0.1");
  const std::string answer = post_callback(*url->port(), R"({"state":")" + kState + R"(","session":{"id":7}})");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;

  // The event may arrive after the HTTP answer, so it is polled for: 100 tries with 20 ms between
  // them, about two seconds at most.
  Json callback;
  for (int i = 0; i < 100 && callback.is_null(); ++i) {
    const Json listed = client.call(Json{{"op", "events"}});
    for (const auto &e : listed["events"])
      if (e["event"] == "desktop-login-callback") callback = e;
    if (callback.is_null()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(callback.is_null()) << client.call(Json{{"op", "events"}}).dump();
  // A null target means that the event names no single window.
  EXPECT_TRUE(callback["target"].is_null());
  // The payload is the posted body as one string, not a parsed object.
  EXPECT_EQ(callback["payload"], R"({"state":")" + kState + R"(","session":{"id":7}})");
}

TEST_F(NetworkCommands, LegalLinksOpenOnlyFromLoginOrMain) {
  // The launch answer is queued before the command runs, and the request is then read back from
  // the harness instead of opening a browser.
  client.call(Json{{"op", "launch"}, {"answers", Json::array({Json{{"ok", true}}})}});
  // A page below /terms/ is allowed, and its fragment reaches the launcher unchanged.
  EXPECT_EQ(client.invoke("open_desktop_login_legal_url", {{"url", "https://www.ostrel.example/terms/x#y"}}).json,
            "null");
  Json launches = client.call(Json{{"op", "launches"}})["requests"];
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["kind"], "open-url");
  EXPECT_EQ(launches[0]["target"], "https://www.ostrel.example/terms/x#y");

  // The window has to exist before a command can be invoked in its name. The link below is an
  // allowed one, so the refusal comes from the window alone.
  client.call(Json{{"op", "window"}, {"action", "create"}, {"label", "meeting-1"}, {"url", "index.html"}});
  EXPECT_EQ(client.invoke("open_desktop_login_legal_url", {{"url", "https://www.ostrel.example/terms/"}}, "meeting-1")
                .error_value(),
            "Login legal link is not allowed");
  // "/termsx" only shares its first letters with the allowed folder, so a plain prefix test
  // without the slash would let it through.
  EXPECT_EQ(client.invoke("open_desktop_login_legal_url", {{"url", "https://www.ostrel.example/termsx"}}).error_value(),
            "Login legal link is not allowed");
}

TEST_F(NetworkCommands, ProxySaveStoresAndGetShows) {
  // No profiles: nothing to restart, the save goes through.
  Invoked saved = client.invoke("veltan_network_proxy_save",
                                {{"settings", {{"mode", "manual"}, {"url", " HTTP://Proxy.Example:8080 "}}}});
  ASSERT_TRUE(saved.json) << saved.error.value_or("");
  EXPECT_EQ(*saved.json, "null");
  const fs::path file = homes.home() / ".ostrel-server" / "desktop" / "network-proxy.json";
  // The stored URL is the normalised one: blanks trimmed, scheme and host in lower case, a slash
  // added. The indent and the final line feed are part of the check.
  EXPECT_EQ(read_file(file), "{\n  \"mode\": \"manual\",\n  \"url\": \"http://proxy.example:8080/\"\n}\n");

  Invoked got = client.invoke("veltan_network_proxy_get");
  ASSERT_TRUE(got.json) << got.error.value_or("");
  EXPECT_EQ(got.value()["settings"], (Json{{"mode", "manual"}, {"url", "http://proxy.example:8080/"}}));
  EXPECT_EQ(got.value().size(), 4u);

  // Settings may also come as an array of mode and URL. These two calls therefore get past
  // argument binding and fail on the URL itself: a SOCKS scheme, then a path.
  EXPECT_EQ(client.invoke("veltan_network_proxy_save", {{"settings", Json::array({"manual", "socks5://p.example"})}})
                .error_value(),
            "network_proxy_invalid");
  EXPECT_EQ(client.invoke("veltan_network_proxy_test", {{"settings", Json::array({"manual", "http://p.example/x"})}})
                .error_value(),
            "network_proxy_invalid");
  // "Manual" is not a known mode, so binding fails first and the message names the argument
  // instead of giving a network_proxy code.
  Invoked bad_args = client.invoke("veltan_network_proxy_save", {{"settings", {{"mode", "Manual"}}}});
  ASSERT_TRUE(bad_args.error);
  EXPECT_NE(bad_args.error_value().get<std::string>().find("settings"), std::string::npos);
  // The refused saves left the earlier file byte for byte as it was.
  EXPECT_EQ(read_file(file), "{\n  \"mode\": \"manual\",\n  \"url\": \"http://proxy.example:8080/\"\n}\n");
}

// The idle host does not carry libcurl and the TLS libraries it links.
TEST_F(NetworkCommands, LibcurlIsLoadedForTheFirstRequestOnly) {
  // Looks for the library among the files mapped into the host process. The leading slash ties the
  // match to the start of a file name, so "/libcurl.so" also finds a name with a version after it.
  auto mapped = [&](const std::string &library) {
    return read_file("/proc/" + std::to_string(client.pid()) + "/maps").find(library) != std::string::npos;
  };
  // Reading the proxy settings is a network command that needs no HTTP client, so it must not pull
  // the library in.
  ASSERT_TRUE(client.invoke("veltan_network_proxy_get").ok);
  EXPECT_FALSE(mapped("/libcurl.so"));
  EXPECT_FALSE(mapped("/libgnutls.so"));
  // A proxy test through a proxy that refuses: the first HTTP client there is.
  Invoked tested = client.invoke("veltan_network_proxy_test", {{"settings", Json::array({"manual", "http://127.0.0.1:1"})}});
  // The error is kept as JSON text, hence the quotes around the code.
  EXPECT_EQ(tested.error.value_or(""), R"("network_proxy_test_failed")");
  EXPECT_TRUE(mapped("/libcurl.so"));
}

TEST_F(NetworkCommands, GatewayErrorsAreObjects) {
  // Here the error text is a JSON object, not a string as with the proxy commands. The three calls
  // are refused locally, so each status is null.
  EXPECT_EQ(*client.invoke("get_gateway_account", {{"resource", "credits"}, {"accessToken", "  "}}).error,
            R"({"message":"Ostrel login is required","code":"invalid_authentication","status":null})");
  EXPECT_EQ(*client.invoke("get_gateway_account", {{"resource", "credits"}, {"accessToken", "t"}, {"days", 7}}).error,
            R"({"message":"Invalid account query","code":"invalid_request","status":null})");
  EXPECT_EQ(*client
                 .invoke("reset_gateway_token_limit",
                         {{"gatewayBaseUrl", "https://evil.example/"}, {"accessToken", "t"}, {"idempotencyKey", "k"}})
                 .error,
            R"({"message":"The Gateway URL is not allowed","code":"gateway_url_not_allowed","status":null})");
}

// The gateway of the build environment, reached through the harness's CA and
// host override: the product's own address, answered by a local fake.
TEST(GatewayThroughHarness, AccountQueryReachesTheGatewayOfTheBuild) {
  // The homes come first so that the harness, started further down, runs with them.
  TempHomes homes;
  HttpsFixture gateway("llm.veltan.example");
  std::mutex mutex;
  std::vector<std::string> seen;
  gateway.server().Get("/v1/account/credits", [&](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard lock(mutex);
    seen.push_back(req.get_header_value("Authorization"));
    res.set_content(R"({"data":{"credits":5},"error":null})", "application/json");
  });
  gateway.start();
  // The option reads as host and port asked for, then host and port to connect to. The request
  // keeps the gateway's own name and port 443 while the connection goes to the fixture, whose
  // certificate is accepted through the CA file. The port is read after start().
  HarnessClient harness{{"--ca-file", gateway.ca_file().string(), "--connect-to",
                         "llm.veltan.example:443:127.0.0.1:" + std::to_string(gateway.port())}};

  Invoked credits = harness.invoke("get_gateway_account", {{"resource", "credits"}, {"accessToken", "tok"}});
  ASSERT_TRUE(credits.json) << credits.error.value_or("");
  EXPECT_EQ(*credits.json, R"({"credits":5})");
  // The harness is shut down before the record is read, so no further request can be added.
  harness.shutdown();
  std::lock_guard lock(mutex);
  // One entry shows that the query was sent once, with the token behind "Bearer ".
  EXPECT_EQ(seen, std::vector<std::string>{"Bearer tok"});
}

TEST(GatewayThroughHarness, MalformedNetworkOptionsStopTheHarness) {
  // The first lacks an address, the second the port to connect to, and the last has no value at
  // all. "macos" has the right form but is not an accepted target.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--resolve", "llm.veltan.example:443"},
        std::vector<std::string>{"--connect-to", "llm.veltan.example:443:127.0.0.1"},
        std::vector<std::string>{"--update-target", "macos"}, std::vector<std::string>{"--ca-file"}}) {
    // The constructor itself has to throw, so no command is needed to notice the bad option.
    EXPECT_THROW(HarnessClient{args}, std::exception) << args[0];
  }
}

}  // namespace
}  // namespace ostrel::testlib
