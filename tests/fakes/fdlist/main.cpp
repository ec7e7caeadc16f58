// Test helper: reports what a spawned program sees (argv, environment, open
// descriptors, working directory, process group and session) as JSON on
// standard output, then exits as told.
//   --read-stdin      read standard input to its end first and report it
//   --stderr TEXT     write TEXT to standard error
//   --sleep-ms N      sleep before exiting
//   --exit N          exit with status N
//   --raise N         end by signal N

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

int main(int argc, char **argv) {
  nlohmann::ordered_json report;
  report["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) report["argv"].push_back(argv[i]);

  int exit_code = 0, raise_signal = 0;
  long sleep_ms = 0;
  bool read_stdin = false;
  std::string err_text;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--read-stdin")
      read_stdin = true;
    else if (arg == "--stderr" && has_value)
      err_text = argv[++i];
    else if (arg == "--sleep-ms" && has_value)
      sleep_ms = std::atol(argv[++i]);
    else if (arg == "--exit" && has_value)
      exit_code = std::atoi(argv[++i]);
    else if (arg == "--raise" && has_value)
      raise_signal = std::atoi(argv[++i]);
  }

  // Listed before anything else here opens a descriptor.
  report["fds"] = nlohmann::json::array();
  if (DIR *dir = ::opendir("/proc/self/fd")) {
    std::vector<int> fds;
    while (dirent *ent = ::readdir(dir)) {
      if (ent->d_name[0] == '.') continue;
      int fd = std::atoi(ent->d_name);
      if (fd != ::dirfd(dir)) fds.push_back(fd);
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds) report["fds"].push_back(fd);
  }

  report["env"] = nlohmann::ordered_json::object();
  for (char **e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) report["env"][entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  char cwd[PATH_MAX];
  report["cwd"] = ::getcwd(cwd, sizeof cwd) ? cwd : "";
  report["pid"] = ::getpid();
  report["pgid"] = ::getpgid(0);
  report["sid"] = ::getsid(0);

  if (read_stdin) {
    std::string input;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(0, buf, sizeof buf)) > 0) input.append(buf, static_cast<size_t>(n));
    report["stdin"] = input;
  }
  // Arguments that are not UTF-8 are reported with U+FFFD in their place.
  std::cout << report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  if (!err_text.empty()) std::cerr << err_text << std::flush;
  if (sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  if (raise_signal != 0) {
    ::signal(raise_signal, SIG_DFL);
    ::raise(raise_signal);
  }
  return exit_code;
}
