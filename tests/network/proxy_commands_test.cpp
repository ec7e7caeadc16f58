/*
 * Checks saving, reading and trying out proxy settings with no real server to restart. The save
 * cases run apply_worker on a context whose callbacks append to one shared call log, so a case can
 * compare both the settings file and the order of prepare, stop and recover. The request cases
 * send HTTPS over loopback, through a forwarding proxy or directly, and judge the result together
 * with the captured log line. Fixture fields are read when a callback runs, so a case has to set
 * them before it calls apply_worker.
 */
#include "network/proxy_commands.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "testlib/forward_proxy.hpp"
#include "testlib/https_fixture.hpp"
#include "testlib/log_capture.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::network_proxy {
namespace {

using testlib::TempDir;

// The closing brace follows the body directly, so a non-empty body must end in a newline of its
// own.
std::string system_text(const std::string &body) { return "<dictionary> {\n" + body + "}\n"; }

// calls is a borrowed pointer to the fixture's vector, which has to outlive this object.
struct FakeServices : PreparedServices {
  std::vector<std::string> *calls;
  Status stop_result;
  Status recover_result;  // the first recover; later ones succeed
  int recovers = 0;
  FakeServices(std::vector<std::string> *c, Status stop, Status recover)
      : calls(c), stop_result(std::move(stop)), recover_result(std::move(recover)) {}
  Status stop() override {
    calls->push_back("stop");
    return stop_result;
  }
  Status recover() override {
    calls->push_back("recover");
    // recovers++ yields the count before this call, so only the call that sees 0 returns
    // recover_result. A save that recovers twice can thus fail the first time and succeed the
    // second.
    return recovers++ == 0 ? recover_result : Status{};
  }
};

class ProxySave : public ::testing::Test {
 protected:
  TempDir home;
  support::PoisonMutex lock;
  std::atomic<bool> stopping{false};
  std::vector<std::string> calls;
  Result<std::monostate> prepare_result = std::monostate{};
  Status stop_result;
  Status recover_result;
  std::string system = system_text("HTTPEnable : 0\n");

  // Each call builds a new context, but its pointers and lambdas refer to the fixture, so changing
  // system, stopping or prepare_result between two saves affects the next one. stop_result and
  // recover_result are copied at each prepare into a new FakeServices, whose recover count starts
  // at 0 again.
  SaveContext context() {
    SaveContext c;
    c.lifecycle_lock = &lock;
    c.services_stopping = &stopping;
    c.server_home = [this] { return Result<std::filesystem::path>(home.path()); };
    c.prepare = [this]() -> Result<std::unique_ptr<PreparedServices>> {
      // Logged before the failure check, so a refused prepare leaves an entry too.
      calls.push_back("prepare");
      if (!prepare_result) return fail(prepare_result.error());
      return std::unique_ptr<PreparedServices>(std::make_unique<FakeServices>(&calls, stop_result, recover_result));
    };
    c.system_source = [this] { return Result<std::string>(system); };
    return c;
  }
  // Returns the raw text, so comparisons also notice a change in spacing or in the final newline.
  std::string file() { return testlib::read_file(settings_path(home.path())); }
};

TEST_F(ProxySave, ManualUrlIsStoredNormalisedAndServerRestarted) {
  testlib::LogCapture logs;
  auto saved = apply_worker(context(), {ProxyMode::Manual, "  HTTP://Proxy.Example:8080 "});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(file(), "{\n  \"mode\": \"manual\",\n  \"url\": \"http://proxy.example:8080/\"\n}\n");
  EXPECT_EQ(calls, (std::vector<std::string>{"prepare", "stop", "recover"}));
  auto info = logs.messages(log::Level::Info);
  ASSERT_EQ(info.size(), 1u);
  // The duration differs from run to run, so the text before it and the text after it are matched
  // separately.
  EXPECT_TRUE(info[0].starts_with("module=network_proxy stage=save mode=Manual duration_ms=")) << info[0];
  EXPECT_TRUE(info[0].ends_with(" outcome=success")) << info[0];

  // Unchanged settings still restart the server; get shows what was stored.
  calls.clear();
  ASSERT_TRUE(apply_worker(context(), {ProxyMode::Manual, "http://proxy.example:8080/"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"prepare", "stop", "recover"}));
  auto got = proxy_get(home.path(), context().system_source);
  ASSERT_TRUE(got) << got.error();
  // The manual URL shows up under settings only; httpProxy and httpsProxy stay null.
  EXPECT_EQ(support::json::write_compact(*got),
            R"({"settings":{"mode":"manual","url":"http://proxy.example:8080/"},"httpProxy":null,)"
            R"("httpsProxy":null,"resolutionError":null})");
}

TEST_F(ProxySave, SystemAndDirectStoreAnEmptyUrl) {
  for (ProxyMode mode : {ProxyMode::System, ProxyMode::Direct}) {
    // The URL passed in is well formed, so an empty stored one shows that these modes drop it
    // rather than reject it.
    ASSERT_TRUE(apply_worker(context(), {mode, "http://left.example"}));
    auto stored = read_settings(home.path());
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (ProxySettings{mode, ""}));
  }
}

// Each case sets up one reason to refuse a save, then checks the error code, the unchanged file
// and that the server was neither stopped nor recovered.
TEST_F(ProxySave, RefusalsTouchNothing) {
  ASSERT_TRUE(write_settings(home.path(), {ProxyMode::Direct, ""}));
  const std::string before = file();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    ProxySettings settings;
    std::string error;
  };
  const Case cases[] = {
      {"pac", [this] { system = system_text("ProxyAutoConfigEnable : 1\n"); }, {ProxyMode::System, ""},
       "network_proxy_pac_unsupported"},
      {"updating", [this] { stopping = true; }, {ProxyMode::Direct, ""}, "update_busy"},
      {"bad url", [] {}, {ProxyMode::Manual, "http://p.example/x"}, "network_proxy_invalid"},
      {"prepare", [this] { prepare_result = fail("update_server_busy"); }, {ProxyMode::Direct, ""},
       "update_server_busy"},
  };
  for (const auto &c : cases) {
    // Undo the previous case first. Otherwise stopping, set by "updating", would still be true in
    // "bad url" and could hide the error expected there.
    system = system_text("");
    stopping = false;
    prepare_result = std::monostate{};
    calls.clear();
    c.arrange();
    auto saved = apply_worker(context(), c.settings);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error(), c.error) << c.name;
    EXPECT_EQ(file(), before) << c.name;
    // A refusal may come before or after prepare, so an empty log passes as well; a stop or
    // recover entry does not.
    for (const auto &call : calls) EXPECT_EQ(call, "prepare") << c.name;
  }
}

// The unreadable file is reported instead of being overwritten. The log shows recover without a
// stop: services that were prepared are recovered even though the save gave up before stopping
// them.
TEST_F(ProxySave, DamagedFileBlocksTheSave) {
  std::filesystem::create_directories(home / "desktop");
  testlib::write_file(settings_path(home.path()), "{broken");
  auto saved = apply_worker(context(), {ProxyMode::Direct, ""});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "network_proxy_config_invalid");
  EXPECT_EQ(file(), "{broken");
  EXPECT_EQ(calls, (std::vector<std::string>{"prepare", "recover"}));
}

// A restart can fail in stop or in recover. Either way the old file content returns and the caller
// gets the error of the step that failed first, even when a later recover succeeds.
TEST_F(ProxySave, FailedRestartPutsThePreviousFileBack) {
  ASSERT_TRUE(write_settings(home.path(), {ProxyMode::Direct, ""}));
  const std::string before = file();

  testlib::LogCapture logs;
  stop_result = fail("update_server_stop_failed");
  auto saved = apply_worker(context(), {ProxyMode::Manual, "http://p.example:1"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "update_server_stop_failed");
  EXPECT_EQ(file(), before);
  EXPECT_EQ(calls, (std::vector<std::string>{"prepare", "stop", "recover"}));
  ASSERT_EQ(logs.messages(log::Level::Info).size(), 1u);
  EXPECT_TRUE(logs.messages(log::Level::Info)[0].ends_with(" outcome=failure"));

  calls.clear();
  // Now stop succeeds and the first recover fails, which leads to a second recover; the log
  // therefore ends in two of them.
  stop_result = {};
  recover_result = fail("update_server_recovery_failed");
  saved = apply_worker(context(), {ProxyMode::Manual, "http://p.example:1"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "update_server_recovery_failed");
  EXPECT_EQ(file(), before);
  EXPECT_EQ(calls, (std::vector<std::string>{"prepare", "stop", "recover", "recover"}));
}

TEST_F(ProxySave, PoisonedLockIsBusyAndTheSaveWaitsForTheLock) {
  {
    auto held = lock.lock();
    std::atomic<bool> done{false};
    std::thread saver([&] {
      // ASSERT_TRUE leaves only the lambda here. A failed save then keeps done false, which the
      // check after the join reports.
      ASSERT_TRUE(apply_worker(context(), {ProxyMode::Direct, ""}));
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    // Not even prepare may run before the lock is obtained.
    EXPECT_TRUE(calls.empty());
    // Unlock before joining, or the saver would wait for the lock while this thread waits for the
    // saver.
    held.unlock();
    saver.join();
    EXPECT_TRUE(done.load());
  }
  try {
    // Unwinding through the guard while it holds the lock is what poisons it. Later saves report
    // busy instead of waiting.
    auto g = lock.lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error &) {
  }
  auto saved = apply_worker(context(), {ProxyMode::Direct, ""});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "network_proxy_busy");
}

// A missing home fails the whole call and passes its message on, while an unavailable system proxy
// still returns the settings and puts a code in resolutionError.
TEST(ProxyGet, ErrorsAndUnavailableSystem) {
  TempDir home;
  auto no_home = proxy_get(Result<std::filesystem::path>(fail("Cannot locate the user directory")), {});
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error(), "Cannot locate the user directory");

  auto got = proxy_get(home.path(), [] { return Result<std::string>(fail("not installed")); });
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["resolutionError"], "network_proxy_system_unavailable");
  // Nothing was saved in this home, so this is the default mode.
  EXPECT_EQ((*got)["settings"]["mode"], "system");
}

// The service and the proxy both on loopback.
class ProxyTest : public ::testing::Test {
 protected:
  ProxyTest() : service("svc.test") {
    // The handler reads status at each request, so a case can change the answer while the server
    // runs.
    service.server().Get("/", [this](const httplib::Request &, httplib::Response &res) {
      res.status = status;
      res.set_content("body", "text/plain");
    });
    service.start();
  }
  ProxyTestTarget target() {
    ProxyTestTarget t;
    t.service_url = service.url("/");
    t.ca_file = service.ca_file().string();
    t.resolve = {service.resolve_entry()};
    return t;
  }
  // Declared before service, so it is destroyed after the server whose handler reads it.
  int status = 200;
  testlib::HttpsFixture service;
};

TEST_F(ProxyTest, ThroughTheManualProxyAnyStatusIsAnAnswer) {
  testlib::ForwardProxy proxy;
  // An error status still proves that the service was reached, so 404 and 503 give a result and
  // outcome=success just as 200 does.
  for (int s : {200, 404, 503, 302}) {
    status = s;
    auto env = resolve({ProxyMode::Manual, proxy.url()}, {});
    ASSERT_TRUE(env);
    testlib::LogCapture logs;
    auto result = proxy_test_request(*env, target());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, s);
    EXPECT_EQ(support::json::write_compact(test_result_json(*result)),
              "{\"status\":" + std::to_string(s) + ",\"durationMs\":" + std::to_string(result->duration_ms) + "}");
    auto info = logs.messages(log::Level::Info);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_TRUE(info[0].starts_with("module=network_proxy stage=test dependency=veltan_service operation=connect "
                                    "attempt=1 retry_count=0 duration_ms="));
    EXPECT_TRUE(info[0].ends_with(" outcome=success http_status=Some(" + std::to_string(s) + ")")) << info[0];
  }
  auto seen = proxy.requests();
  ASSERT_FALSE(seen.empty());
  // HTTPS is tunnelled: the proxy is asked to CONNECT to the host name and port and does not see
  // the path.
  EXPECT_EQ(seen[0], "CONNECT svc.test:" + std::to_string(service.port()) + " HTTP/1.1");
}

TEST_F(ProxyTest, SystemProxyAndDirectMode) {
  testlib::ForwardProxy proxy;
  SystemProxySource system = [&] {
    return Result<std::string>(system_text("HTTPSEnable : 1\nHTTPSProxy : 127.0.0.1\nHTTPSPort : " +
                                           std::to_string(proxy.port()) + "\n"));
  };
  auto env = resolve({ProxyMode::System, ""}, system);
  ASSERT_TRUE(env) << env.error();
  ASSERT_TRUE(proxy_test_request(*env, target()));
  EXPECT_EQ(proxy.requests().size(), 1u);

  auto direct = proxy_test_request(direct_env(), target());
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->status, 200);
  // Still 1 after a successful direct request, so that request went around the proxy.
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(ProxyTest, FailuresAreTestFailed) {
  // A proxy port nobody listens on, and a proxy that never answers.
  testlib::RefusedPort closed;
  ProxyEnv refused;
  set_env_pair(refused, "HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(closed.port()) + "/");
  testlib::LogCapture logs;
  auto result = proxy_test_request(refused, target());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "network_proxy_test_failed");
  ASSERT_EQ(logs.messages(log::Level::Info).size(), 1u);
  EXPECT_TRUE(logs.messages(log::Level::Info)[0].ends_with(" outcome=failure http_status=None"));

  testlib::TestServer silent;
  silent.server().Get(R"(.*)", [](const httplib::Request &, httplib::Response &) {
    // Two seconds against the client's 300 ms timeout, so the client gives up first.
    std::this_thread::sleep_for(std::chrono::seconds(2));
  });
  silent.start();
  ProxyEnv slow;
  // The URL below is plain http, which takes HTTP_PROXY and reaches the proxy as an ordinary GET
  // that the catch-all route can hold; an https URL would send CONNECT.
  set_env_pair(slow, "HTTP_PROXY", "http://127.0.0.1:" + std::to_string(silent.port()) + "/");
  auto t = target();
  t.service_url = "http://svc.test:1/";
  t.timeout = std::chrono::milliseconds(300);
  auto timed_out = proxy_test_request(slow, t);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "network_proxy_test_failed");
}

}  // namespace
}  // namespace ostrel::network_proxy
