// Bootstrap mode: checks the command line, records what it was given, starts
// or reuses the profile's daemon, writes the profile files and prints the
// connection record.
#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake.hpp"
#include "support/crypto.hpp"
#include "support/hex.hpp"

// POSIX leaves the declaration of this variable to the program. environment() walks it.
extern char **environ;

namespace fake {
namespace {

// The parsed command line. Only mcp_url is optional: parse_args refuses the whole line if another
// value is missing, so the plain strings have been given, though they may still be empty.
struct Args {
  std::string service_url, gateway_url, account, resources, home, directory;
  std::optional<std::string> mcp_url;
};

// The exact order the host must use; anything else is refused.
std::optional<Args> parse_args(const std::vector<std::string> &a) {
  const std::vector<std::string> head = {"bootstrap", "--json", "--environment", "prod"};
  // Checked before the loop, which indexes a by the positions of head.
  if (a.size() < head.size()) return std::nullopt;
  for (std::size_t i = 0; i < head.size(); ++i)
    if (a[i] != head[i]) return std::nullopt;
  Args out;
  std::size_t i = head.size();
  // Takes one flag and its value at position i and moves past both. On a mismatch i stays put, so
  // one missing or misplaced flag makes the later calls fail as well.
  auto take = [&](const char *flag) -> std::optional<std::string> {
    if (i + 1 >= a.size() || a[i] != flag) return std::nullopt;
    std::string value = a[i + 1];
    i += 2;
    return value;
  };
  auto service = take("--service-url");
  auto gateway = take("--gateway-url");
  auto account = take("--account");
  auto mode = take("--roundtable-avatar-mode");
  if (!service || !gateway || !account || !mode || *mode != "real") return std::nullopt;
  // The one optional pair, so it is looked at before it is taken. A shortest valid line has 4 head
  // words and 7 pairs, 18 arguments; with this pair it has 20. The flag without a value after it
  // is refused.
  if (i < a.size() && a[i] == "--mcp-url") {
    auto mcp = take("--mcp-url");
    if (!mcp) return std::nullopt;
    out.mcp_url = *mcp;
  }
  auto resources = take("--resources");
  auto home = take("--home");
  auto directory = take("--directory");
  // i must have reached the end, so extra arguments are refused too.
  if (!resources || !home || !directory || i != a.size()) return std::nullopt;
  out.service_url = *service;
  out.gateway_url = *gateway;
  out.account = *account;
  out.resources = *resources;
  out.home = *home;
  out.directory = *directory;
  return out;
}

// Resolves a descriptor through its /proc link. readlink adds no terminating NUL, so the length
// comes from n. A failure gives an empty string.
std::string fd_target(int fd) {
  char buf[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// Lists the descriptors this process holds, so a test can see what it inherited. Reading the
// directory opens a descriptor as well, which is left out. The list is sorted by number, since
// readdir promises no order.
Json open_descriptors() {
  Json fds = Json::array();
  DIR *dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  int own = ::dirfd(dir);
  std::vector<int> found;
  while (dirent *e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd != own) found.push_back(fd);
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end());
  for (int fd : found) fds.push_back(Json{{"fd", fd}, {"target", fd_target(fd)}});
  return fds;
}

// Splits at the first '=' only: A=b=c becomes A with the value b=c. Entries without '=' are
// skipped.
Json environment() {
  Json env = Json::object();
  for (char **e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

// Same rule as the host: hex of SHA-256 over ["prod",<account as JSON>], 32 digits.
std::string profile_key(const std::string &account) {
  // dump() without an indent puts no spaces between elements, as in ["prod","u1"]. The key hashes
  // these exact bytes, so other spacing would give another profile directory.
  std::string input = Json::array({"prod", account}).dump();
  return ostrel::support::encode_hex(ostrel::support::sha256(input)).substr(0, 32);
}

// Prints the error object on stdout, where the connection record would otherwise go, and ends the
// process. Callers rely on it not returning, for example before they dereference an optional.
[[noreturn]] void fail_with(const std::string &code, int exit_code) {
  std::string text =
      Json{{"error", {{"code", code}, {"message", "fake bootstrap refused"}}}}.dump();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  std::exit(exit_code);
}

// Writes beside the target and renames, so a reader sees the old file or the whole new one. The
// fchmod is needed because the umask can narrow the mode given to open, and open ignores that mode
// for a temporary that already exists. A short write counts as failure and leaves the target
// alone.
bool write_text(const std::filesystem::path &path, const std::string &text, mode_t mode) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::fchmod(fd, mode);
  ::close(fd);
  return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

// Finds a daemon to reuse. The state file alone proves little, since it may outlive its process,
// so the pid must exist and the server on that port must answer with the recorded instance id.
std::optional<DaemonInfo> running_daemon(const std::filesystem::path &profile) {
  std::ifstream in(daemon_state_path(profile));
  if (!in) return std::nullopt;
  Json state = Json::parse(in, nullptr, false);
  if (!state.is_object()) return std::nullopt;
  DaemonInfo info = daemon_info_from_json(state);
  // Signal 0 only tests for existence. The check for a positive pid must come first, because kill
  // treats 0 and negative numbers as process groups; a state without a pid reads as 0.
  if (info.pid <= 0 || ::kill(info.pid, 0) != 0) return std::nullopt;
  httplib::Client client("127.0.0.1", info.port);
  client.set_connection_timeout(std::chrono::milliseconds(500));
  client.set_read_timeout(std::chrono::seconds(2));
  auto reply = client.Get("/fake/ping");
  if (!reply || reply->status != 200 || reply->body != info.instance_id) return std::nullopt;
  return info;
}

// Double fork: the daemon leads a session of its own and is nobody's child here.
std::optional<DaemonInfo> start_daemon(const std::filesystem::path &profile) {
  // The daemon sends its details back through this pipe. End of file without a JSON object means
  // it did not start.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return std::nullopt;
  // Empties the stdio buffers before the fork, so the children do not inherit copies of unwritten
  // output.
  std::fflush(nullptr);
  pid_t first = ::fork();
  if (first < 0) return std::nullopt;
  if (first == 0) {
    ::close(ready[0]);
    ::setsid();
    pid_t second = ::fork();
    // The middle process leaves at once, so the waitpid below is short and the daemon is
    // reparented. _exit skips the exit handlers and buffers copied from the bootstrap.
    if (second != 0) ::_exit(second < 0 ? 1 : 0);
    run_daemon(profile, ready[1]);
  }
  ::close(ready[1]);
  int status = 0;
  ::waitpid(first, &status, 0);
  // Reads until every write end is closed: the bootstrap's own just above, the middle process's
  // when it exits, and the daemon's after it has reported. A write end left open here would block
  // this loop.
  std::string line;
  char buf[512];
  ssize_t n;
  while ((n = ::read(ready[0], buf, sizeof buf)) > 0) line.append(buf, static_cast<std::size_t>(n));
  ::close(ready[0]);
  Json info = Json::parse(line, nullptr, false);
  if (!info.is_object()) return std::nullopt;
  return daemon_info_from_json(info);
}

// One process plays both server and kernel, so they share base URL and pid and differ in
// authorization and instance id. The host token is not part of the record; it goes into
// owner-capabilities.json.
Json connection_record(const Args &args, const std::string &key, const DaemonInfo &d) {
  std::string base = "http://127.0.0.1:" + std::to_string(d.port) + "/";
  return Json{
      {"protocolVersion", 1},
      {"profile",
       {{"id", key}, {"environment", "prod"}, {"accountId", args.account}, {"generation", "1"}}},
      {"location", {{"kind", "local"}, {"directory", args.directory}}},
      {"server",
       {{"baseUrl", base},
        {"headers", {{"authorization", d.server_auth}}},
        {"instanceId", d.instance_id},
        {"pid", d.pid},
        {"version", "1.4.0"}}},
      {"kernel",
       {{"baseUrl", base},
        {"headers", {{"authorization", d.kernel_auth}}},
        {"instanceId", d.kernel_instance_id},
        {"pid", d.pid},
        {"version", "2.2.7"}}},
      {"readiness", {{"native", "ready"}, {"location", "ready"}, {"plugin", "active"}}}};
}

}  // namespace

int run_bootstrap(int argc, char **argv) {
  Json scenario = load_scenario();
  std::vector<std::string> args(argv + 1, argv + argc);
  // Logged before anything can refuse or end the run, so failed starts are recorded too.
  log_call(Json{{"kind", "bootstrap"},
                {"pid", ::getpid()},
                {"argv0", argv[0]},
                {"args", args},
                {"env", environment()},
                {"fds", open_descriptors()}});

  if (auto ms = scenario.value("sleepMs", 0); ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  int exit_code = scenario.value("exitCode", 0);

  // Raw output replaces the whole bootstrap: arguments are not checked and no daemon is started.
  if (scenario.contains("rawOutput")) {
    std::string raw = scenario["rawOutput"].get<std::string>();
    std::fwrite(raw.data(), 1, raw.size(), stdout);
    std::fflush(stdout);
    // Sent after the flush, so the output is already written if the signal ends the process.
    if (scenario.contains("signal")) ::kill(::getpid(), scenario["signal"].get<int>());
    return exit_code;
  }
  // An error needs a failing status: an exitCode of 0 or none becomes 3, while 5 stays 5.
  if (scenario.contains("errorCode"))
    fail_with(scenario["errorCode"].get<std::string>(), exit_code == 0 ? 3 : exit_code);

  auto parsed = parse_args(args);
  if (!parsed) fail_with("INVALID_BOOTSTRAP_ARGUMENTS", 2);
  const Args &a = *parsed;
  if (a.resources.empty() || a.resources[0] != '/') fail_with("RESOURCES_MUST_BE_ABSOLUTE", 2);
  if (a.home.empty() || a.home[0] != '/') fail_with("PROFILE_HOME_MUST_BE_ABSOLUTE", 2);
  if (a.directory.empty() || a.directory[0] != '/') fail_with("DIRECTORY_MUST_BE_ABSOLUTE", 2);
  if (!std::filesystem::is_regular_file(std::filesystem::path(a.resources) / "manifest.json"))
    fail_with("RESOURCE_MISSING", 2);

  std::string key = profile_key(a.account);
  std::filesystem::path profile = std::filesystem::path(a.home) / "profiles" / "prod" / key;
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  if (ec) fail_with("PROFILE_HOME_MUST_BE_ABSOLUTE", 2);

  std::optional<DaemonInfo> daemon = running_daemon(profile);
  // Noted before start_daemon can fill the same variable.
  bool reused = daemon.has_value();
  if (!daemon) daemon = start_daemon(profile);
  if (!daemon) fail_with("SERVER_SPAWN_FAILED", 4);
  log_call(Json{{"kind", "daemon"}, {"pid", daemon->pid}, {"reused", reused}});

  // Written on reuse as well, with the token read back from the daemon's state.
  if (scenario.value("writeCapabilities", true)) {
    Json caps = {{"instanceId", daemon->instance_id},
                 {"protocolVersion", 1},
                 {"hostToken", daemon->host_token}};
    // A merge patch replaces the keys it names, and a null removes one: {"hostToken": null} leaves
    // the token out.
    if (scenario.contains("capabilities")) caps.merge_patch(scenario["capabilities"]);
    // JSON has no octal numbers, so a scenario gives the mode in decimal: 384 is 0600 and 420 is
    // 0644.
    mode_t mode = static_cast<mode_t>(scenario.value("capabilitiesMode", 0600));
    if (!write_text(profile / "owner-capabilities.json", caps.dump(2) + "\n", mode))
      fail_with("NATIVE_CONFIG_INVALID", 4);
  }

  Json record = connection_record(a, key, *daemon);
  // Patched before it is saved, so the file, the printed record and the daemon's replies built
  // from the file agree.
  if (scenario.contains("recordOverrides")) record.merge_patch(scenario["recordOverrides"]);
  write_text(profile / "connection.json", record.dump(2) + "\n", 0600);

  std::string out = record.dump();
  if (scenario.contains("outputBytes")) {
    // Pads with spaces to an exact size, still valid JSON: a 700-byte record with outputBytes 1000
    // gets 300 spaces. No newline is added here, as it would count as a byte.
    std::size_t want = scenario["outputBytes"].get<std::size_t>();
    if (want < out.size()) return 99;  // a scenario that cannot be met
    out.append(want - out.size(), ' ');
  } else {
    out += "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (scenario.contains("signal")) ::kill(::getpid(), scenario["signal"].get<int>());
  return exit_code;
}

}  // namespace fake
