#pragma once
// Child processes: started by absolute path with an argument vector (never
// through a shell), keeping only descriptors 0, 1 and 2, and waited for
// through a pidfd so an exit is noticed at once.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::platform {

// The environment given to a child: a copy of ours or an empty one, edited.
class Environment {
 public:
  // Reads `environ`; not safe against a concurrent setenv in another thread.
  static Environment inherited();
  static Environment empty() { return Environment(); }

  Environment &set(std::string name, std::string value);
  Environment &remove(const std::string &name);
  const std::string *find(const std::string &name) const;
  const std::map<std::string, std::string> &variables() const { return vars_; }

 private:
  std::map<std::string, std::string> vars_;
};

enum class Stdio { null, inherit, pipe };
enum class ProcessGroup {
  inherit,      // stay in ours
  new_group,    // lead a new process group (group id = the child's pid)
  new_session,  // lead a new session (and with it a new group)
};

struct SpawnOptions {
  std::filesystem::path program;     // must be absolute
  std::vector<std::string> args;     // after argv[0]
  std::optional<std::string> argv0;  // argv[0]; the program path when absent
  Environment environment = Environment::inherited();
  std::optional<std::filesystem::path> working_directory;
  ProcessGroup group = ProcessGroup::inherit;
  Stdio stdin_mode = Stdio::null;
  Stdio stdout_mode = Stdio::null;
  Stdio stderr_mode = Stdio::null;
  // What the handle's destructor does with a child still running: false hands
  // it to a detached reaper thread (it runs on, and is reaped when it ends);
  // true sends it SIGKILL and reaps it.
  bool kill_on_drop = false;
};

class ExitStatus {
 public:
  explicit ExitStatus(int wait_status) : raw_(wait_status) {}
  bool success() const { return code() == 0; }
  std::optional<int> code() const;
  std::optional<int> signal() const;
  // "exit status: N" or "signal: N".
  std::string text() const;
  int raw() const { return raw_; }

 private:
  int raw_;
};

// A spawned child. Move-only; not for concurrent use from several threads.
class Child {
 public:
  Child(Child &&other) noexcept;
  Child &operator=(Child &&other) noexcept;
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // The parent's ends of the pipes asked for (close-on-exec); empty otherwise
  // or once taken.
  support::UniqueFd take_stdin() { return std::move(stdin_); }
  support::UniqueFd take_stdout() { return std::move(stdout_); }
  support::UniqueFd take_stderr() { return std::move(stderr_); }

  // The exit status if the child has exited, without blocking.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits at most `timeout`; returns as soon as the child exits.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::steady_clock::duration timeout);
  Result<ExitStatus> wait();
  // Whether the child has exited, without reaping it: until it is reaped
  // (try_wait, wait, or dropping the handle) its pid, and the process group
  // it led, stay its own, so the group can still be signalled safely.
  Result<bool> exited();
  // Waits at most `timeout` for the exit, without reaping.
  Result<bool> exited_within(std::chrono::steady_clock::duration timeout);

  // Signals the child, or the process group it leads, while it has not been
  // reaped (a zombie included): until then its pid cannot belong to another
  // process, nor its group id to another group.
  Status signal(int signal);
  Status signal_group(int signal);

 private:
  friend Result<Child> spawn(const SpawnOptions &options);
  Child() = default;
  void drop() noexcept;
  // Until the child's exit can be seen (the pidfd is readable) or the
  // deadline, whichever comes first.
  Status pause_for_exit(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  support::UniqueFd pidfd_;
  support::UniqueFd stdin_, stdout_, stderr_;
  bool kill_on_drop_ = false;
};

Result<Child> spawn(const SpawnOptions &options);

// kill(2) and killpg(2). A pid or group id <= 0 is refused, so these can never
// reach every process of the user or our own group.
Status send_signal(pid_t pid, int signal);
Status signal_group(pid_t pgid, int signal);

}  // namespace ostrel::platform
