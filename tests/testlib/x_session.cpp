/*
 * Brings up a virtual X server, then a session bus that is given that display, and runs tools
 * against them under a deadline. Each step of the start feeds the next: the number the server
 * prints becomes the display, and display and bus address go into the environment of the bus and
 * of later programs. A process is stored in the session as soon as it runs, so a start that fails
 * later still ends it through the destructor.
 */
#include "testlib/x_session.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace ostrel::testlib {
namespace {

using Clock = std::chrono::steady_clock;

// Reads what the descriptor gives until `stop` says enough, it closes, or time runs out.
template <class Stop>
std::string read_until(int fd, Clock::time_point deadline, Stop stop) {
  std::string out;
  char buffer[4096];
  while (!stop(out)) {
    // Recomputed on each turn, so output that trickles in cannot extend the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

void end(std::optional<platform::Child> &child) {
  if (!child) return;
  (void)child->signal(SIGTERM);
  // SIGTERM gets five seconds; after that, or when the wait itself fails, SIGKILL follows and the
  // last wait collects the process.
  auto done = child->wait_for(std::chrono::seconds(5));
  if (!done || !*done) {
    (void)child->signal(SIGKILL);
    (void)child->wait();
  }
  child.reset();
}

}  // namespace

Result<std::unique_ptr<XSession>> XSession::start(const std::filesystem::path &dir,
                                                  const std::string &screen) {
  std::unique_ptr<XSession> session(new XSession());

  // With -noreset the server keeps running state when its last client leaves, so tools can connect
  // one after another.
  platform::SpawnOptions x;
  x.program = "/usr/bin/Xvfb";
  // -displayfd: the server picks a free display number and writes it to stdout.
  x.args = {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  x.stdout_mode = platform::Stdio::pipe;
  x.kill_on_drop = true;
  auto xvfb = platform::spawn(x);
  if (!xvfb) return fail("cannot start Xvfb: " + xvfb.error());
  auto out = xvfb->take_stdout();
  std::string number = read_until(out.get(), Clock::now() + std::chrono::seconds(20),
                                  [](const std::string &s) { return s.find('\n') != s.npos; });
  session->xvfb_.emplace(std::move(*xvfb));
  if (number.find('\n') == std::string::npos) return fail("Xvfb gave no display number");
  // The line "99\n" gives the display ":99".
  session->display_ = ":" + number.substr(0, number.find('\n'));

  // The address must be set before environment() is called below, which copies it. That call also
  // creates `dir` on its way to home/runtime, before the daemon binds its socket there.
  const auto socket = dir / "session-bus";
  session->bus_address_ = "unix:path=" + socket.string();
  platform::SpawnOptions b;
  b.program = "/usr/bin/dbus-daemon";
  b.args = {"--session", "--nofork", "--nopidfile", "--address=" + session->bus_address_};
  // The services the bus starts (dconf, which keeps GTK's file-chooser
  // settings) keep their files in this session's home, not in ours, which
  // other checkouts' sessions share.
  b.environment = session->environment(dir / "home");
  b.kill_on_drop = true;
  auto bus = platform::spawn(b);
  if (!bus) return fail("cannot start the session bus: " + bus.error());
  session->bus_.emplace(std::move(*bus));
  for (int i = 0; i < 1200 && !std::filesystem::exists(socket); ++i)  // 30 s
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!std::filesystem::exists(socket)) return fail("the session bus did not start");
  return session;
}

// Reverse order of the start, so the display outlives the bus. After a start that failed halfway,
// end() skips what is empty.
XSession::~XSession() {
  end(bus_);
  end(xvfb_);
}

platform::Environment XSession::environment(const std::filesystem::path &home) const {
  auto env = platform::Environment::inherited();
  // These would point a program at the real desktop session instead of this one.
  for (const char *name : {"WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER"}) env.remove(name);
  std::filesystem::create_directories(home / "runtime");
  ::chmod((home / "runtime").c_str(), 0700);
  env.set("DISPLAY", display_)
      .set("DBUS_SESSION_BUS_ADDRESS", bus_address_)
      .set("GDK_BACKEND", "x11")
      .set("NO_AT_BRIDGE", "1")
      .set("HOME", home.string())
      .set("XDG_CONFIG_HOME", (home / "config").string())
      .set("XDG_DATA_HOME", (home / "data").string())
      .set("XDG_CACHE_HOME", (home / "cache").string())
      .set("XDG_RUNTIME_DIR", (home / "runtime").string());
  return env;
}

// One deadline covers reading and waiting: if the output takes 19 of 20 seconds, one is left for
// the exit. The code stays -1 when the program cannot be started, runs out of time or is ended by
// a signal; output read until then is kept.
ToolOutput run_tool(const std::filesystem::path &program, std::vector<std::string> args,
                    const platform::Environment &environment, std::chrono::milliseconds timeout) {
  platform::SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  o.environment = environment;
  o.stdout_mode = platform::Stdio::pipe;
  o.kill_on_drop = true;
  ToolOutput result;
  auto child = platform::spawn(o);
  if (!child) return result;
  auto out = child->take_stdout();
  const auto deadline = Clock::now() + timeout;
  // Never says enough, so reading goes on until every holder of the pipe's write end has closed
  // it, or time runs out.
  result.out = read_until(out.get(), deadline, [](const std::string &) { return false; });
  auto left = deadline - Clock::now();
  auto status = child->wait_for(left.count() > 0 ? left : Clock::duration::zero());
  if (status && *status && (*status)->code()) result.code = *(*status)->code();
  return result;
}

}  // namespace ostrel::testlib
