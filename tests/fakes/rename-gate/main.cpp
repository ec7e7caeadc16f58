// Test helper: runs a program with a gate on its renames, to kill it at one.
//   fake-rename-gate CONTROL_DIR PROGRAM [ARGS...]
// PROGRAM is exec'd (it keeps this helper's pid, so its starter signals and
// waits for it as its own child). Every rename(2), renameat(2) and
// renameat2(2) it makes, in any of its threads, stops at the gate, which is
// a process of its own (a seccomp listener). While CONTROL_DIR/armed exists,
// each is counted and its number appended to CONTROL_DIR/renames. When the
// count reaches the number in CONTROL_DIR/kill-at, "N" or "N+MICROS",
// PROGRAM is killed with SIGKILL: before that rename is made, or MICROS
// microseconds after. The renames of PROGRAM's children pass uncounted, as
// long as PROGRAM lives (later they fail with ENOSYS).

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int install_filter() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rename, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// The thread group of a thread; 0 when it is gone.
pid_t thread_group(pid_t tid) {
  std::ifstream status("/proc/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Tgid:", 0) == 0) return static_cast<pid_t>(std::atol(line.c_str() + 5));
  return 0;
}

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

struct KillAt {
  long count = 0;  // 0: never
  long micros = 0;
};

KillAt kill_at(const std::string &control) {
  std::ifstream in(control + "/kill-at");
  std::string text;
  std::getline(in, text);
  KillAt at;
  if (text.empty()) return at;
  at.count = std::atol(text.c_str());
  if (auto plus = text.find('+'); plus != std::string::npos) at.micros = std::atol(text.c_str() + plus + 1);
  return at;
}

// Appends without a rename of its own (the gate's renames would wait at itself).
void note(const std::string &control, long count) {
  const std::string line = std::to_string(count) + "\n";
  int fd = ::open((control + "/renames").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, line.data(), line.size()) < 0) std::perror("renames");
  ::close(fd);
}

[[noreturn]] void run_gate(int listener, pid_t program, const std::string &control) {
  struct seccomp_notif_sizes sizes {};
  if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) _exit(1);
  std::vector<char> request(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
  std::vector<char> response(std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
  long count = 0;
  for (;;) {
    // Done once the program is gone: this gate is then someone else's child.
    if (::getppid() != program) _exit(0);
    pollfd ready{listener, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0 || !(ready.revents & POLLIN)) continue;
    std::fill(request.begin(), request.end(), 0);
    auto *notif = reinterpret_cast<seccomp_notif *>(request.data());
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, notif) != 0) continue;
    std::fill(response.begin(), response.end(), 0);
    auto *resp = reinterpret_cast<seccomp_notif_resp *>(response.data());
    resp->id = notif->id;
    resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    const bool counted = thread_group(static_cast<pid_t>(notif->pid)) == program && exists(control + "/armed");
    KillAt at;
    if (counted) {
      note(control, ++count);
      at = kill_at(control);
      if (at.count == count && at.micros == 0) {
        ::kill(program, SIGKILL);  // before the rename: it is never made
        continue;
      }
    }
    (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, resp);
    if (counted && at.count == count) {
      ::usleep(static_cast<useconds_t>(at.micros));
      ::kill(program, SIGKILL);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fake-rename-gate CONTROL_DIR PROGRAM [ARGS...]\n");
    return 2;
  }
  const std::string control = argv[1];
  const int listener = install_filter();
  if (listener < 0) {
    std::perror("cannot gate renames");
    return 1;
  }
  const pid_t program = ::getpid();
  const pid_t gate = ::fork();
  if (gate < 0) {
    std::perror("fork");
    return 1;
  }
  if (gate == 0) run_gate(listener, program, control);
  ::close(listener);
  ::execv(argv[2], argv + 2);
  std::perror("exec");
  return 127;
}
