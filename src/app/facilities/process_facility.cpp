/*
 * Runs allowed programs for a page, kills them on request and opens addresses. An execute call is
 * resolved against the scopes first and then moves to a blocking task, where run_program spawns
 * the child, drain collects its output and reap waits for its end. From just after the spawn until
 * it has been reaped, the child stands in a Children map, where kill finds it by pid. Tasks and
 * kill meet on two kinds of lock: one for the map, and one per child for signalling and waiting.
 */
#include "app/facilities/process_facility.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "app/facilities/args.hpp"
#include "app/facilities/program_scope.hpp"
#include "platform/process.hpp"
#include "support/utf8.hpp"

namespace ostrel::facilities {
namespace {

using namespace std::chrono_literals;

// Each stream of a child is captured up to this size; more fails the call.
constexpr std::size_t kOutputLimit = 16 * 1024 * 1024;
// Bounds one poll in drain and one wait in reap, so both look at app.stopped() again about every
// 100 ms even when the child is silent.
constexpr auto kPollInterval = 100ms;

// A running child of execute. The handle is used under the mutex only, so a
// kill and the reaping never race: once reaped, the pid is not signalled.
struct RunningChild {
  std::mutex mutex;
  platform::Child child;
  explicit RunningChild(platform::Child c) : child(std::move(c)) {}
};

// Blocking tasks add and remove entries while kill looks them up, so each method takes mutex_
// itself.
class Children {
 public:
  void add(pid_t pid, std::shared_ptr<RunningChild> child) {
    std::lock_guard lock(mutex_);
    children_[pid] = std::move(child);
  }
  void remove(pid_t pid) {
    std::lock_guard lock(mutex_);
    children_.erase(pid);
  }
  // Hands out a shared pointer, so the RunningChild stays alive for kill even if run_program
  // removes the entry and finishes in the meantime. An unknown pid gives null.
  std::shared_ptr<RunningChild> find(pid_t pid) const {
    std::lock_guard lock(mutex_);
    auto it = children_.find(pid);
    return it == children_.end() ? nullptr : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<pid_t, std::shared_ptr<RunningChild>> children_;
};

// Kills the child's whole group (it leads one), so what it started goes too.
Status kill_child(RunningChild &running) {
  std::lock_guard lock(running.mutex);
  return running.child.signal_group(SIGKILL);
}

// Reads both pipes to their end. Fails past the limit; stops early when the
// application stops, killing the child.
Status drain(support::UniqueFd out_fd, support::UniqueFd err_fd, std::string &out, std::string &err,
             RunningChild &running, shell::App &app) {
  struct Stream {
    support::UniqueFd fd;
    std::string *sink;
    const char *name;
  } streams[2] = {{std::move(out_fd), &out, "standard output"},
                  {std::move(err_fd), &err, "standard error"}};
  char buffer[65536];
  while (streams[0].fd || streams[1].fd) {
    if (app.stopped()) {
      (void)kill_child(running);
      return fail("the application is exiting");
    }
    pollfd fds[2];
    int n = 0;
    // fds is packed, so its indexes differ from those of streams once one stream has ended: with
    // standard output closed, fds[0] holds standard error and order[0] leads back to its sink.
    Stream *order[2];
    for (auto &s : streams)
      if (s.fd) {
        fds[n] = pollfd{s.fd.get(), POLLIN, 0};
        order[n++] = &s;
      }
    int ready = ::poll(fds, n, static_cast<int>(kPollInterval.count()));
    if (ready < 0 && errno != EINTR) return fail(std::string("poll failed: ") + strerror(errno));
    for (int i = 0; i < n && ready > 0; ++i) {
      // Tests for any event, not just POLLIN: a pipe whose writers have gone may report POLLHUP
      // alone, and it must still reach read, whose 0 closes the stream. Skipping it would make the
      // outer loop spin.
      if (!fds[i].revents) continue;
      ssize_t got = ::read(order[i]->fd.get(), buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        order[i]->fd.reset();
        continue;
      }
      // Tested before appending, so a sink stays within the limit: 16777216 bytes in all pass, one
      // more kills the child and fails the call.
      if (order[i]->sink->size() + static_cast<std::size_t>(got) > kOutputLimit) {
        (void)kill_child(running);
        return fail(std::string("the program's ") + order[i]->name + " exceeds " +
                    std::to_string(kOutputLimit) + " bytes");
      }
      order[i]->sink->append(buffer, static_cast<std::size_t>(got));
    }
  }
  return ok();
}

// Waits in short rounds and gives up the mutex between them, because kill_child needs the same
// mutex; one long wait would hold a kill back until the child had ended by itself. Once the
// application has stopped, the group is sent SIGKILL after each round that brings no exit status.
Result<platform::ExitStatus> reap(RunningChild &running, shell::App &app) {
  for (;;) {
    std::lock_guard lock(running.mutex);
    auto status = OSTREL_TRY(running.child.wait_for(kPollInterval));
    if (status) return *status;
    if (app.stopped()) (void)running.child.signal_group(SIGKILL);
  }
}

// Reads the pipes to their end before waiting for the exit: a child that fills an unread pipe
// blocks in its write and would not exit. Until reap the pid still belongs to this child, so a
// kill works while output is being read.
Result<shell::Json> run_program(const ProgramRun &run, Children &children, shell::App &app) {
  platform::SpawnOptions options;
  options.program = run.program;
  options.args = run.args;
  options.group = platform::ProcessGroup::new_group;
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  options.kill_on_drop = true;
  auto child = OSTREL_TRY(platform::spawn(options));
  auto out_fd = child.take_stdout();
  auto err_fd = child.take_stderr();
  const pid_t pid = child.pid();
  auto running = std::make_shared<RunningChild>(std::move(child));
  children.add(pid, running);

  std::string out, err;
  Status drained = drain(std::move(out_fd), std::move(err_fd), out, err, *running, app);
  // Runs even when drain has failed, so the child is collected and its entry removed before either
  // error is returned.
  auto status = reap(*running, app);
  children.remove(pid);
  if (!drained) return fail(drained.error());
  if (!status) return fail(status.error());

  shell::Json answer;
  answer["code"] = status->code() ? shell::Json(*status->code()) : shell::Json();
  answer["signal"] = status->signal() ? shell::Json(*status->signal()) : shell::Json();
  // Programs may write any bytes, but JSON strings have to be UTF-8.
  answer["stdout"] = support::lossy_utf8(out);
  answer["stderr"] = support::lossy_utf8(err);
  return answer;
}

// A lone string counts as one argument and is not split at spaces: "a b" becomes ["a b"]. Other
// values are left to args.strings.
Result<std::vector<std::string>> execute_args(const Args &args) {
  const auto &raw = args.raw("args");
  if (raw.is_string()) return std::vector<std::string>{raw.get<std::string>()};
  return args.strings("args");
}

void execute(shell::App &app, shell::CommandRequest &request, const shell::Json &scopes,
             const std::shared_ptr<Children> &children) {
  auto resolved = [&]() -> Result<ProgramRun> {
    auto args = OSTREL_TRY(Args::of(request));
    auto program = OSTREL_TRY(args.string("program"));
    auto list = OSTREL_TRY(execute_args(args));
    auto options = OSTREL_TRY(args.object("options"));
    // Only the sidecar switch is taken: a caller-chosen environment or
    // directory would change what the allowed program does.
    for (const char *key : {"cwd", "env"})
      if (options.has(key)) return fail(std::string("option `") + key + "` is not supported");
    bool sidecar = OSTREL_TRY(options.boolean("sidecar", false));
    return resolve_execute(scopes, program, list, sidecar);
  }();
  if (!resolved) return request.responder.reject(resolved.error());

  // The task holds its own share of the map but just a reference to app, so app has to outlive it.
  // The responder moves in, since the answer can come after execute has returned.
  app.runtime().spawn_blocking([&app, run = std::move(*resolved), children,
                                responder = std::move(request.responder)]() mutable {
    auto result = run_program(run, *children, app);
    if (result) return responder.resolve(std::move(*result));
    responder.reject(result.error());
  });
}

void kill(shell::CommandRequest &request, Children &children) {
  auto status = [&]() -> Status {
    auto args = OSTREL_TRY(Args::of(request));
    auto pid = OSTREL_TRY(args.unsigned_int("pid"));
    // The range is checked before the cast: 4294967297 would turn into 1 in a 32-bit pid_t. The
    // lookup covers children that execute started; other pids get the error below.
    auto running = pid > 0 && pid <= static_cast<std::uint64_t>(INT32_MAX)
                       ? children.find(static_cast<pid_t>(pid))
                       : nullptr;
    if (!running) return fail("no running child process with id " + std::to_string(pid));
    return kill_child(*running);
  }();
  answer(request, status);
}

void open(shell::App &app, shell::CommandRequest &request) {
  auto status = [&]() -> Status {
    auto args = OSTREL_TRY(Args::of(request));
    auto path = OSTREL_TRY(args.string("path"));
    if (args.has("with")) return fail("opening with a named program is not supported");
    // The address is not echoed: it may carry a query.
    if (!open_allowed(path)) return fail("the address is not allowed to be opened");
    return app.launcher().launch(shell::LaunchRequest{shell::LaunchKind::OpenUrl, path, ""});
  }();
  answer(request, status);
}

// The facility's page script: a click on a link that asks for a new window
// and leads to a web, mail or phone address opens that address with the
// system's opener, and the click's own navigation is cancelled.
constexpr const char *kOpenLinksScript = R"js((function () {
  "use strict";
  const schemes = ["http://", "https://", "mailto:", "tel:"];
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    let node = event.target;
    if (node && !(node instanceof Element)) node = node.parentElement;
    const link = node && node.closest("a[href], area[href]");
    if (!link || typeof link.href !== "string") return;
    if ((link.getAttribute("target") || "").toLowerCase() !== "_blank") return;
    const href = link.href;
    if (!schemes.some((scheme) => href.startsWith(scheme))) return;
    event.preventDefault();
    const ipc = window.__OSTREL_IPC__;
    if (ipc) ipc.invoke("plugin:shell|open", { path: href }).catch((error) => console.error(error));
  });
})();
)js";

}  // namespace

shell::Facility process_facility() {
  auto children = std::make_shared<Children>();
  return shell::Facility{"shell",
                         [children](shell::App &app, const std::string &command,
                                    shell::CommandRequest &request, const shell::Json &scopes) {
                           // The comma yields true once the handler has run: true means the
                           // command was recognised, even if the request was rejected. An unknown
                           // command gives false and leaves the request unanswered.
                           if (command == "execute")
                             return execute(app, request, scopes, children), true;
                           if (command == "kill") return kill(request, *children), true;
                           if (command == "open") return open(app, request), true;
                           return false;
                         },
                         kOpenLinksScript};
}

}  // namespace ostrel::facilities
