#pragma once
// What the desktop benchmarks share: a private folder holding a private Xvfb
// and session bus, and the environment their programs run in. The folder goes
// with the object, after the session.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "side_by_side.hpp"
#include "testlib/x_session.hpp"

namespace ostrel::bench {

struct DesktopSession {
  DesktopSession() = default;
  DesktopSession(const DesktopSession &) = delete;
  DesktopSession &operator=(const DesktopSession &) = delete;
  ~DesktopSession() {
    session.reset();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }

  std::filesystem::path dir;
  std::unique_ptr<testlib::XSession> session;
  platform::Environment environment = platform::Environment::empty();
  std::filesystem::path programs;  // the folder of this benchmark and its children
};

// Null, with the reason on standard error under `name`, when no session starts.
inline std::unique_ptr<DesktopSession> start_desktop_session(const char *name) {
  auto out = std::make_unique<DesktopSession>();
  char tmpl[] = "/tmp/ostrel-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::perror((std::string(name) + ": mkdtemp").c_str());
    return nullptr;
  }
  out->dir = tmpl;
  auto session = testlib::XSession::start(out->dir);
  if (!session) {
    std::fprintf(stderr, "%s: %s\n", name, session.error().c_str());
    return nullptr;
  }
  out->session = std::move(*session);
  out->environment = out->session->environment(out->dir / "home");
  out->programs = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  return out;
}

// A program of a benchmark in a process group of its own, its standard input
// and output piped: it exits when its input ends.
struct Running {
  platform::Child child;
  support::UniqueFd in, out;
};

inline Result<Running> start_program(const platform::Environment &env,
                                     const std::filesystem::path &program,
                                     std::vector<std::string> args) {
  platform::SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  o.environment = env;
  o.group = platform::ProcessGroup::new_group;
  o.stdin_mode = platform::Stdio::pipe;
  o.stdout_mode = platform::Stdio::pipe;
  o.kill_on_drop = true;
  auto child = platform::spawn(o);
  if (!child) return fail("cannot start " + program.string() + ": " + child.error());
  Running running{std::move(*child), {}, {}};
  running.in = running.child.take_stdin();
  running.out = running.child.take_stdout();
  return running;
}

// Ends the program, and waits until its whole tree (the web and network
// processes outlive their host by a moment) is gone, so that one run's exit
// does not load the next one's start.
inline void end_program(Running &running) {
  const pid_t group = running.child.pid();
  running.in.reset();  // the program's cue to exit
  (void)running.child.wait_for(std::chrono::seconds(10));
  (void)running.child.signal_group(SIGKILL);  // whatever of its tree is left
  (void)running.child.wait_for(std::chrono::seconds(5));
  (void)wait_group_gone(group, std::chrono::seconds(10));
}

}  // namespace ostrel::bench
