// A Workbench sidecar for tests. It reads `sidecar.json` from its working
// directory (every key optional):
//   healthPath, versionPath   paths it answers ("/health", "/version")
//   healthStatus, versionStatus  their statuses (200)
//   listenDelayMs             wait before listening (0)
//   exitAfterMs, exitCode     exit without serving after a delay
//   ignoreTerm                ignore SIGTERM (false)
//   spawnChild                leave a child in a process group of its own,
//                             its pid in child.pid (false)
//   workers                   ["group", "detached"]: leave a worker in its own
//                             process group (pid in worker-group.pid), or one
//                             that double-forked into a session of its own
//                             (worker-detached.pid); both sleep until signalled
//   crashPath                 a path whose request ends it at once (exit 3)
//   envFile                   write the environment there as a JSON object
//   pidFile                   write its pid there before anything else
//   requestLog                append the path of each request there
//   redirects                 path to Location: answered 302 with that Location
// It listens on VELTAN_SIDECAR_HOST:VELTAN_SIDECAR_PORT; without a port it
// only sleeps until it is signalled.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

extern char **environ;

namespace {

using Json = nlohmann::json;

Json read_config() {
  std::ifstream in("sidecar.json");
  if (!in) return Json::object();
  Json config = Json::parse(in, nullptr, false);
  return config.is_object() ? config : Json::object();
}

void write_env(const std::string &path) {
  Json env = Json::object();
  for (char **entry = environ; *entry; ++entry) {
    std::string text(*entry);
    auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  std::ofstream(path + ".tmp") << env.dump();
  std::rename((path + ".tmp").c_str(), path.c_str());
}

[[noreturn]] void sleep_forever() {
  for (;;) pause();
}

void write_pid(const std::string &path, pid_t pid) {
  std::ofstream(path + ".tmp") << pid << "\n";
  std::rename((path + ".tmp").c_str(), path.c_str());
}

// A worker that stays in the sidecar's process group.
void group_worker() {
  pid_t worker = fork();
  if (worker == 0) {
    signal(SIGTERM, SIG_DFL);
    sleep_forever();
  }
  write_pid("worker-group.pid", worker);
}

// A worker that leaves the group and the tree: the classic daemon's double
// fork, its pid written by itself.
void detached_worker() {
  pid_t first = fork();
  if (first == 0) {
    setsid();
    if (fork() == 0) {
      signal(SIGTERM, SIG_DFL);
      write_pid("worker-detached.pid", getpid());
      sleep_forever();
    }
    _exit(0);
  }
  waitpid(first, nullptr, 0);
}

}  // namespace

int main() {
  const Json config = read_config();
  if (auto pid_file = config.value("pidFile", std::string()); !pid_file.empty()) {
    std::ofstream(pid_file + ".tmp") << getpid() << "\n";
    std::rename((pid_file + ".tmp").c_str(), pid_file.c_str());
  }
  if (config.value("ignoreTerm", false)) signal(SIGTERM, SIG_IGN);
  if (config.value("spawnChild", false)) {
    pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      signal(SIGTERM, SIG_DFL);
      sleep_forever();
    }
    std::ofstream("child.pid") << child << "\n";
  }
  if (config.contains("workers") && config["workers"].is_array())
    for (const auto &kind : config["workers"]) {
      if (kind == "group") group_worker();
      if (kind == "detached") detached_worker();
    }
  if (auto env_file = config.value("envFile", std::string()); !env_file.empty()) write_env(env_file);
  if (config.contains("exitAfterMs")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(config.value("exitAfterMs", 0)));
    return config.value("exitCode", 3);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(config.value("listenDelayMs", 0)));

  const char *host = std::getenv("VELTAN_SIDECAR_HOST");
  const char *port = std::getenv("VELTAN_SIDECAR_PORT");
  if (!host || !port) sleep_forever();

  const std::string log_path = config.value("requestLog", std::string());
  std::mutex log_mutex;
  httplib::Server server;
  auto answer = [&](const std::string &path, int status) {
    server.Get(path, [&, status](const httplib::Request &request, httplib::Response &response) {
      if (!log_path.empty()) {
        std::lock_guard lock(log_mutex);
        std::ofstream(log_path, std::ios::app) << request.path << "\n";
      }
      response.status = status;
      response.set_content("{}", "application/json");
    });
  };
  if (config.contains("redirects") && config["redirects"].is_object())
    for (const auto &[path, location] : config["redirects"].items())
      server.Get(path, [&, to = location.get<std::string>()](const httplib::Request &request,
                                                            httplib::Response &response) {
        if (!log_path.empty()) {
          std::lock_guard lock(log_mutex);
          std::ofstream(log_path, std::ios::app) << request.path << "\n";
        }
        response.status = 302;
        response.set_header("Location", to);
      });
  if (auto crash = config.value("crashPath", std::string()); !crash.empty())
    server.Get(crash, [](const httplib::Request &, httplib::Response &) { _exit(3); });
  answer(config.value("healthPath", std::string("/health")), config.value("healthStatus", 200));
  answer(config.value("versionPath", std::string("/version")), config.value("versionStatus", 200));
  server.listen(host, std::atoi(port));
  return 0;
}
