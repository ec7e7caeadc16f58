// The long-lived fake server of one profile: the HTTP API the host calls,
// steered per request by the scenario's "routes".
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "fake.hpp"

namespace fake {
namespace {

using Clock = std::chrono::steady_clock;

// State shared by the request threads and the watchdog. The profile and info are filled in before
// the server listens and only read afterwards, so they need no lock; what changes later is atomic.
struct Daemon {
  std::filesystem::path profile;
  DaemonInfo info;
  httplib::Server server;
  // Steady-clock milliseconds of the latest request, compared by the watchdog with the idle limit.
  std::atomic<long long> last_request{0};
  std::atomic<int> credentials_issued{0};
  std::atomic<bool> stopping{false};

  static long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
  }

  // Which credential a request carried; logged instead of the value.
  std::string auth_class(const httplib::Request &req) const {
    if (!req.has_header("Authorization")) return "none";
    std::string value = req.get_header_value("Authorization");
    // The host token is stored bare, while the other two already contain "Bearer " and are
    // compared as whole header values.
    if (value == "Bearer " + info.host_token) return "host";
    if (value == info.server_auth) return "server";
    if (value == info.kernel_auth) return "kernel";
    return "other";
  }

  // Read from disk each time, so it returns what the latest bootstrap saved, overrides included. A
  // missing or unparsable file gives an empty object.
  Json record() const {
    std::ifstream in(profile / "connection.json");
    Json value = Json::parse(in, nullptr, false);
    return value.is_discarded() ? Json::object() : value;
  }

  static void reply_json(httplib::Response &res, int status, const Json &body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  static void unauthorized(httplib::Response &res) {
    reply_json(res, 401, Json{{"error", {{"code", "UNAUTHORIZED"}}}});
  }

  // Entry point for all registered methods: it notes the time, logs the request, then answers from
  // the ping, a scenario route or the defaults, in that order.
  void handle(const httplib::Request &req, httplib::Response &res) {
    last_request = now_ms();
    Json scenario = load_scenario();
    std::string auth = auth_class(req);
    log_call(Json{{"kind", "request"},
                  {"method", req.method},
                  {"path", req.path},
                  {"auth", auth},
                  {"contentType", req.get_header_value("Content-Type")},
                  {"body", req.body}});
    // Comes before the routes, so a scenario cannot override it. running_daemon compares this body
    // with the recorded instance id to decide on reuse.
    if (req.path == "/fake/ping") {
      res.set_content(info.instance_id, "text/plain");
      return;
    }
    // Routes are keyed by method and path, such as "GET /api/session/active".
    std::string key = req.method + " " + req.path;
    if (scenario.contains("routes") && scenario["routes"].contains(key)) {
      const Json &route = scenario["routes"][key];
      if (auto ms = route.value("delayMs", 0); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      // A route without a status only delays: after delayMs the default answer follows. With a
      // status, rawBody wins over body and is sent as plain text, which allows malformed JSON.
      if (route.contains("status")) {
        res.status = route["status"].get<int>();
        if (route.contains("rawBody"))
          res.set_content(route["rawBody"].get<std::string>(), "text/plain");
        else if (route.contains("body"))
          res.set_content(route["body"].dump(), "application/json");
        return;
      }
    }
    serve_default(req, res, auth);
  }

  // The built-in answers. Under the two prefixed trees the credential is checked before the path,
  // so an unknown path there gives 401 without the right credential and 404 with it.
  void serve_default(const httplib::Request &req, httplib::Response &res, const std::string &auth) {
    const std::string &p = req.path;
    const std::string &m = req.method;
    if (p.rfind("/_host/v1/", 0) == 0) {
      if (auth != "host") return unauthorized(res);
      bool reject = p == "/_host/v1/service-credential/reject";
      if (p != "/_host/v1/service-credential" && !reject)
        return reply_json(res, 404, Json::object());
      if (m == "POST") {
        Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object())
          return reply_json(res, 400, Json{{"error", {{"code", "BAD_REQUEST"}}}});
        if (reject && !(body.contains("tokenHash") && body["tokenHash"].is_string()))
          return reply_json(res, 400, Json{{"error", {{"code", "BAD_REQUEST"}}}});
        // The count becomes the token's name: the first POST returns fake-access-1 and the next
        // fake-access-2, whether issued or replaced. The increment is atomic, so parallel requests
        // get different tokens.
        int n = ++credentials_issued;
        return reply_json(res, 200,
                          Json{{"accessToken", "fake-access-" + std::to_string(n)},
                               {"deviceSessionId", "fake-device-session"},
                               {"replaced", reject}});
      }
      // Returns the current token without issuing one; before the first POST that is
      // fake-access-0. A GET on the reject path falls through to 405.
      if (m == "GET" && !reject) {
        int n = credentials_issued.load();
        return reply_json(res, 200,
                          Json{{"accessToken", "fake-access-" + std::to_string(n)},
                               {"deviceSessionId", "fake-device-session"}});
      }
      return reply_json(res, 405, Json::object());
    }
    if (p == "/api/session/active" && m == "GET") {
      if (auth != "kernel") return unauthorized(res);
      return reply_json(res, 200, Json{{"data", Json::object()}});
    }
    if (p.rfind("/veltan-server/v1/", 0) == 0) {
      if (auth != "server") return unauthorized(res);
      if (p == "/veltan-server/v1/identity" && m == "DELETE") {
        res.status = 204;
        return;
      }
      if (p == "/veltan-server/v1/identity" && m == "POST") {
        Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object())
          return reply_json(res, 400, Json{{"error", {{"code", "BAD_REQUEST"}}}});
        return reply_json(res, 200, Json{{"imported", true}});
      }
      if (p == "/veltan-server/v1/connection" && m == "GET") return reply_json(res, 200, record());
      if (p == "/veltan-server/v1/service-config" && m == "GET")
        return reply_json(
            res, 200,
            Json{{"status", "ready"}, {"memory_base_url", "https://memory.veltan.example/"}});
      if (p == "/veltan-server/v1/engine/restart" && m == "POST")
        return reply_json(res, 200, record());
      // Only sets the flag. The watchdog stops the server from its own thread, so this reply can
      // still be sent.
      if (p == "/veltan-server/v1/shutdown" && m == "POST") {
        res.status = 202;
        stopping = true;
        return;
      }
    }
    reply_json(res, 404, Json{{"error", {{"code", "NOT_FOUND"}}}});
  }

  // Ends the daemon when idle, shut down, or when its profile is gone (a test's
  // temporary directory removed), so nothing outlives the tests.
  void watchdog(long long idle_ms) {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // The state file is gone, unreadable or names another pid, in which case another daemon has
      // taken over the profile.
      bool orphaned = false;
      {
        std::ifstream in(daemon_state_path(profile));
        Json state = Json::parse(in, nullptr, false);
        orphaned = !state.is_object() || state.value("pid", 0) != info.pid;
      }
      if (stopping) {
        // Leaves the shutdown reply a moment to go out before the server stops.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::error_code ec;
        // Removed only while it is still this daemon's own, so a successor's file survives. After
        // an idle exit the file stays behind, and running_daemon's pid and ping checks reject it.
        if (!orphaned) std::filesystem::remove(daemon_state_path(profile), ec);
      }
      if (stopping || orphaned || now_ms() - last_request.load() > idle_ms) {
        // Makes listen_after_bind return in run_daemon, which then joins this thread.
        server.stop();
        return;
      }
    }
  }
};

// Points fd at /dev/null. If fd was closed, open may return that very number; closing it then
// would undo the work.
void to_dev_null(int fd) {
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) return;
  ::dup2(null_fd, fd);
  if (null_fd != fd) ::close(null_fd);
}

}  // namespace

// Runs in the grandchild made by start_daemon and does not return. The order matters: bind to
// learn the port, publish the state file, report through ready_fd, then serve.
void run_daemon(const std::filesystem::path &profile, int ready_fd) {
  Json scenario = load_scenario();
  // The daemon's stdio would keep the host's pipe open; the scenario can ask
  // for exactly that.
  to_dev_null(0);
  if (!scenario.value("keepStdoutOpen", false)) to_dev_null(1);
  to_dev_null(2);

  auto *d = new Daemon();  // lives until _exit
  d->profile = profile;
  d->info.pid = ::getpid();
  d->info.instance_id = "srv-" + random_token(8);
  d->info.kernel_instance_id = "krn-" + random_token(8);
  d->info.host_token = "host-" + random_token(16);
  d->info.server_auth = "Bearer server-" + random_token(16);
  d->info.kernel_auth = "Bearer kernel-" + random_token(16);
  auto handler = [d](const httplib::Request &req, httplib::Response &res) { d->handle(req, res); };
  // The pattern matches every path, so handle() decides about all requests of these methods.
  d->server.Get(".*", handler);
  d->server.Post(".*", handler);
  d->server.Delete(".*", handler);
  d->server.Put(".*", handler);
  d->info.port = d->server.bind_to_any_port("127.0.0.1");
  // Exiting closes the pipe with nothing written, which the bootstrap reports as
  // SERVER_SPAWN_FAILED.
  if (d->info.port <= 0) ::_exit(1);

  std::string state = daemon_info_to_json(d->info).dump();
  {
    // The file must be in place before the watchdog starts, or its first look would take the
    // daemon for orphaned and stop it. The rename keeps readers from seeing half a file.
    std::filesystem::path tmp = daemon_state_path(profile);
    tmp += ".tmp";
    std::ofstream out(tmp);
    out << state;
    out.close();
    std::filesystem::rename(tmp, daemon_state_path(profile));
  }
  log_call(Json{{"kind", "daemon-start"}, {"pid", d->info.pid}, {"port", d->info.port}});
  // The same text as in the state file. Closing the descriptor afterwards gives the waiting
  // bootstrap its end of file.
  ssize_t ignored = ::write(ready_fd, state.data(), state.size());
  (void)ignored;
  ::close(ready_fd);

  // Left at 0, the idle time would be counted from the clock's own start and could exceed the
  // limit at once.
  d->last_request = Daemon::now_ms();
  // Only a safety net: a test's daemon ends when its profile goes. A short
  // idle time would end it between two steps of a test on a busy machine.
  long long idle = scenario.value("idleExitMs", 300'000);
  std::thread watchdog([d, idle] { d->watchdog(idle); });
  // Blocks until the watchdog stops the server.
  d->server.listen_after_bind();
  watchdog.join();
  log_call(Json{{"kind", "daemon-exit"}, {"pid", d->info.pid}});
  ::_exit(0);
}

}  // namespace fake
