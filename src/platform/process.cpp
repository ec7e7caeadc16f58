/*
 * Starts child processes with posix_spawn and follows each through a movable handle until it is
 * reaped. The spawn function checks its input, prepares descriptors and signal state, and hands
 * back the handle with the parent's pipe ends. The handle stores the wait status once it has been
 * collected, because the kernel gives it out once; after that the pid may belong to another
 * process and signalling through the handle is refused. Waiting either reaps the child or, in the
 * exited calls, just looks. Dropping an unreaped child kills it or leaves its reaping to a thread.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "support/sys_error.hpp"

extern char **environ;

namespace ostrel::platform {

using support::sys_error;
using support::UniqueFd;

namespace {

// C strings end at the first NUL, so "a\0b" would reach the child as "a"; spawn refuses such text
// instead.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Both ends above 2, so installing one as 0, 1 or 2 never collides with the
// other or with the target itself (a dup2 onto itself would keep FD_CLOEXEC).
Status make_pipe(UniqueFd &read_end, UniqueFd &write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(sys_error("failed to create a pipe", errno));
  // Owning both ends from here on closes them on an early return.
  UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (auto &end : ends) {
    if (end.get() > 2) continue;
    // Takes the lowest free descriptor from 3 up. If the pipe got 0 and 5, then 0 moves to 3 or
    // the next free number, 5 stays, and reset closes 0.
    int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return fail(sys_error("failed to create a pipe", errno));
    end.reset(moved);
  }
  read_end = std::move(ends[0]);
  write_end = std::move(ends[1]);
  return ok();
}

// Owns the spawn file actions. Destroying an object whose init failed is undefined, so ok_ guards
// the destructor, and callers check ok() before using get().
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions &) = delete;
  FileActions &operator=(const FileActions &) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t *get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

// Owns the spawn attributes under the same rule: destroyed only after a successful init, and not
// copyable, since two owners would destroy them twice.
class SpawnAttr {
 public:
  SpawnAttr() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttr() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr &) = delete;
  SpawnAttr &operator=(const SpawnAttr &) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t *get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  // Always close-on-exec.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

// Splits at the first '=', so "A=b=c" becomes A with the value "b=c". Entries without a name are
// skipped, as spawn would refuse them, and of duplicate names the first is kept.
Environment Environment::inherited() {
  Environment env;
  for (char **entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.vars_.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

Environment &Environment::set(std::string name, std::string value) {
  vars_[std::move(name)] = std::move(value);
  return *this;
}

Environment &Environment::remove(const std::string &name) {
  vars_.erase(name);
  return *this;
}

// The pointer leads into the stored map: remove() of that name invalidates it and set() changes
// the text behind it.
const std::string *Environment::find(const std::string &name) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? nullptr : &it->second;
}

// Decodes the raw wait status. On Linux a raw 256 is exit code 1, while a raw 9 is death by signal
// 9, which gives none here and 9 from signal().
std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw_)) return WEXITSTATUS(raw_);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw_)) return WTERMSIG(raw_);
  return std::nullopt;
}

std::string ExitStatus::text() const {
  if (auto c = code()) return "exit status: " + std::to_string(*c);
  if (auto s = signal()) return "signal: " + std::to_string(*s);
  return "unrecognised wait status: " + std::to_string(raw_);
}

// Validates everything before creating any descriptor, then queues the child's setup as file
// actions and attributes. These run in the child in the order they were added. On failure no child
// is returned and the pipe ends close with their owners.
Result<Child> spawn(const SpawnOptions &options) {
  const std::string program = options.program.string();
  if (!options.program.is_absolute())
    return fail("refusing to start " + program + ": the program path must be absolute");
  if (has_nul(program)) return fail("refusing to start a program whose path holds a NUL byte");

  std::vector<std::string> argv_text;
  // argv0 replaces just the name the child sees; the file executed is still the program path.
  argv_text.push_back(options.argv0.value_or(program));
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  for (const auto &arg : argv_text)
    if (has_nul(arg))
      return fail("refusing to start " + program + ": an argument holds a NUL byte");
  std::vector<std::string> env_text;
  for (const auto &[name, value] : options.environment.variables()) {
    // A name holding '=' would be split elsewhere by the child: name "A=b" with value "c" would
    // read as A set to "b=c".
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value))
      return fail("refusing to start " + program + ": invalid environment variable \"" + name +
                  "\"");
    env_text.push_back(name + "=" + value);
  }
  // The pointers lead into argv_text and env_text, which must not change from here until
  // posix_spawn returns. Both arrays need the closing null.
  std::vector<char *> argv, envp;
  for (auto &arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto &entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  FileActions actions;
  SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) return fail("failed to start " + program + ": out of memory");

  Child child;
  child.kill_on_drop_ = options.kill_on_drop;
  // Holds the child's pipe ends open until posix_spawn has copied them, and closes them on return.
  // If the parent kept a write end, it would not see end of file on the child's output.
  UniqueFd child_ends[3];
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  UniqueFd *parent_ends[3] = {&child.stdin_, &child.stdout_, &child.stderr_};
  // Carries the first error through the setup: later steps are skipped once it is non-zero, and it
  // is checked once before spawning.
  int rc = 0;
  for (int fd = 0; fd < 3 && rc == 0; ++fd) {
    switch (modes[fd]) {
      case Stdio::inherit:
        break;
      case Stdio::null:
        rc = ::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null",
                                                fd == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::pipe: {
        UniqueFd read_end, write_end;
        OSTREL_TRY(make_pipe(read_end, write_end).with_context("failed to start " + program));
        // Directions are seen from the child: it reads from descriptor 0 and writes to 1 and 2,
        // and the parent keeps the opposite end.
        child_ends[fd] = fd == 0 ? std::move(read_end) : std::move(write_end);
        *parent_ends[fd] = fd == 0 ? std::move(write_end) : std::move(read_end);
        // The copy made by dup2 lacks close-on-exec and so survives into the program, while the
        // original end does not.
        rc = ::posix_spawn_file_actions_adddup2(actions.get(), child_ends[fd].get(), fd);
        break;
      }
    }
  }
  // Everything else goes, even descriptors a library opened without
  // close-on-exec.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  // The program path is absolute, so changing directory does not affect which file is started.
  if (rc == 0 && options.working_directory)
    rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), options.working_directory->c_str());

  // The child starts with no blocked signals and default dispositions: an
  // ignored SIGPIPE or a mask set by one of our threads must not leak into it.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Both choices make the child leader of a group whose id is its pid, which signal_group relies
  // on. Otherwise the child stays in our group.
  if (options.group == ProcessGroup::new_group) flags |= POSIX_SPAWN_SETPGROUP;
  if (options.group == ProcessGroup::new_session) flags |= POSIX_SPAWN_SETSID;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set to
  // reset.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (rc == 0) rc = ::posix_spawnattr_setflags(attr.get(), flags);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(attr.get(), &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attr.get(), &all);
  // Group 0 means a new group numbered after the child's own pid.
  if (rc == 0 && options.group == ProcessGroup::new_group)
    rc = ::posix_spawnattr_setpgroup(attr.get(), 0);
  if (rc != 0) return fail(sys_error("failed to start " + program, rc));

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), envp.data());
  // The posix_spawn family returns the error number, so rc is reported here and not errno.
  if (rc != 0) return fail(sys_error("failed to start " + program, rc));
  child.pid_ = pid;
  // Without a pidfd (kernels before 5.3) wait_for polls instead.
  child.pidfd_.reset(pidfd_open(pid));
  return child;
}

// The source is left with pid -1, so its destructor neither kills nor reaps the process that
// moved.
Child::Child(Child &&other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      kill_on_drop_(other.kill_on_drop_) {}

Child &Child::operator=(Child &&other) noexcept {
  if (this != &other) {
    // The child held so far is let go first, by its own kill_on_drop_; otherwise its pid would be
    // overwritten and nobody would reap it.
    drop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    pidfd_ = std::move(other.pidfd_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    kill_on_drop_ = other.kill_on_drop_;
  }
  return *this;
}

Child::~Child() { drop(); }

// Closing the pipes comes first, so a child reading its input sees end of file. Then a reaped
// child needs nothing, an ended one is collected at once, and a running one is killed and reaped
// or handed to a thread.
void Child::drop() noexcept {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  pidfd_.reset();
  if (pid_ <= 0 || status_) return;
  pid_t pid = std::exchange(pid_, -1);
  int raw = 0;
  if (::waitpid(pid, &raw, WNOHANG) != 0) return;  // reaped now, or not ours to reap
  if (kill_on_drop_) {
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait is normally short; it repeats when a signal
    // interrupts it.
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  // Never leave a zombie: something has to reap it when it ends.
  try {
    // Captures the pid by value because the thread outlives this object.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread to be had: the child stays a zombie until we exit, which is
    // better than blocking here or killing it.
  }
}

// Reaps without blocking. An empty optional means still running, and a status collected earlier is
// returned again without asking the kernel.
Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return fail("no child process to wait for");
  int raw = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      status_ = ExitStatus(raw);
      // Once reaped there is nothing left to wait for, so the descriptor is released early.
      pidfd_.reset();
      return status_;
    }
    if (r == 0) return std::optional<ExitStatus>();
    if (errno != EINTR)
      return fail(sys_error("failed to wait for pid " + std::to_string(pid_), errno));
  }
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::steady_clock::duration timeout) {
  using namespace std::chrono;
  // A time-out too long to add to the clock means no deadline.
  const auto now = steady_clock::now();
  // Compares against the room left on the clock instead of adding first, since the addition itself
  // could overflow.
  const auto deadline = timeout >= steady_clock::time_point::max() - now
                            ? steady_clock::time_point::max()
                            : now + timeout;
  for (;;) {
    // Checking before the deadline test means a zero or negative time-out still polls the child
    // once.
    auto status = OSTREL_TRY(try_wait());
    if (status) return status;
    if (steady_clock::now() >= deadline) return std::optional<ExitStatus>();
    OSTREL_TRY(pause_for_exit(deadline));
  }
}

// Sleeps until the child may have ended or the deadline passes. Returning ok does not say which,
// so the callers check the child again in a loop.
Status Child::pause_for_exit(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  auto left = deadline - steady_clock::now();
  if (left <= steady_clock::duration::zero()) return ok();
  if (pidfd_) {
    auto ns = duration_cast<nanoseconds>(left).count();
    // Splits the time left into seconds and the remainder: 1'500'000'000 ns becomes 1 s and
    // 500'000'000 ns.
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd pfd{pidfd_.get(), POLLIN, 0};
    // The pidfd turns readable when the child ends. An interrupting signal just wakes the caller
    // early.
    if (::ppoll(&pfd, 1, &ts, nullptr) < 0 && errno != EINTR)
      return fail(sys_error("failed to wait for pid " + std::to_string(pid_), errno));
  } else {
    // Without a pidfd the child's end is noticed up to about 2 ms late, or sooner when less time
    // is left.
    std::this_thread::sleep_for(std::min<steady_clock::duration>(left, milliseconds(2)));
  }
  return ok();
}

// Blocks until the child ends and reaps it; later calls return the stored status.
Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return fail("no child process to wait for");
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR)
      return fail(sys_error("failed to wait for pid " + std::to_string(pid_), errno));
  }
  status_ = ExitStatus(raw);
  pidfd_.reset();
  return *status_;
}

// Tells whether the child has ended without reaping it: WNOWAIT leaves it a zombie, so its pid
// stays reserved, signal() and signal_group() still accept it, and a later wait can collect the
// status.
Result<bool> Child::exited() {
  if (status_) return true;
  if (pid_ <= 0) return fail("no child process to wait for");
  for (;;) {
    // Zeroed first because waitid also returns 0 when no child has ended; si_pid is then 0 and the
    // comparison gives false.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid == pid_;
    if (errno != EINTR) return fail(sys_error("failed to wait for pid " + std::to_string(pid_), errno));
  }
}

Result<bool> Child::exited_within(std::chrono::steady_clock::duration timeout) {
  using namespace std::chrono;
  // Capping the time-out at 24 hours keeps the addition within the clock's range; a longer
  // time-out also ends in false after that day.
  const auto deadline = steady_clock::now() + std::min(timeout, steady_clock::duration(hours(24)));
  for (;;) {
    if (OSTREL_TRY(exited())) return true;
    if (steady_clock::now() >= deadline) return false;
    OSTREL_TRY(pause_for_exit(deadline));
  }
}

// Until the child is reaped its pid cannot be given to another process, so the signal reaches this
// child. Afterwards it could hit a stranger, hence the refusal.
Status Child::signal(int signal) {
  if (pid_ <= 0 || status_)
    return fail("child pid " + std::to_string(pid_) + " has already been reaped");
  return send_signal(pid_, signal);
}

// Uses the child's pid as the group id, which holds when it was started with new_group or
// new_session.
Status Child::signal_group(int signal) {
  if (pid_ <= 0 || status_)
    return fail("child pid " + std::to_string(pid_) + " has already been reaped");
  return platform::signal_group(pid_, signal);
}

Status send_signal(pid_t pid, int signal) {
  // To kill(), pid 0 means the caller's own group, -1 every process it may signal, and other
  // negative numbers a group.
  if (pid <= 0) return fail("refusing to signal pid " + std::to_string(pid));
  if (::kill(pid, signal) != 0)
    return fail(sys_error(
        "failed to send signal " + std::to_string(signal) + " to pid " + std::to_string(pid),
        errno));
  return ok();
}

Status signal_group(pid_t pgid, int signal) {
  // Group 0 would be the caller's own, so this program would signal itself.
  if (pgid <= 0) return fail("refusing to signal process group " + std::to_string(pgid));
  if (::killpg(pgid, signal) != 0)
    return fail(sys_error("failed to send signal " + std::to_string(signal) + " to process group " +
                              std::to_string(pgid),
                          errno));
  return ok();
}

}  // namespace ostrel::platform
