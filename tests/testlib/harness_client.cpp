/*
 * Starts the harness as a child process and talks to it over a Unix socket, one JSON object per
 * line. send numbers a request and writes it; a reader thread files each answer under its id, and
 * wait blocks until that id appears or the connection ends. Answers may therefore come in a
 * different order from the requests. The answer map, the arrival list, the id counter and the
 * closed flag are shared under mutex_, while a second mutex guards writing.
 */
#include "testlib/harness_client.hpp"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "support/base64.hpp"

extern char **environ;

namespace ostrel::testlib {
namespace {

std::string decode_base64(const std::string &text) {
  auto bytes = support::decode_base64(text);
  if (!bytes.ok()) throw std::runtime_error("bad base64 from the harness: " + bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

HarnessClient::HarnessClient(std::vector<std::string> args) : HarnessClient(std::move(args), {}) {}

HarnessClient::HarnessClient(std::vector<std::string> args, std::vector<std::string> launcher) {
  const std::string harness = (build_dir() / "src" / "ostrel-harness").string();
  std::string socket_path = (dir_ / "control.sock").string();
  std::vector<std::string> argv_strings = std::move(launcher);
  argv_strings.insert(argv_strings.end(), {harness, "--socket", socket_path});
  // The launcher's first string when there is one, otherwise the harness itself. posix_spawn does
  // not search PATH, so a launcher has to be given as a path.
  const std::string program = argv_strings.front();
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // These pointers lead into argv_strings, which must not change from here until the spawn.
  for (auto &a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (int rc = ::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ);
      rc != 0)
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size());
  auto deadline = Clock::now() + kTimeout;
  // The child needs time to create its socket, so connecting is retried, with a new descriptor
  // each time, until it works, the child exits or the deadline passes.
  for (;;) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) break;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (wait_exit(std::chrono::milliseconds(0)) || Clock::now() > deadline) {
      // The destructor does not run when a constructor throws, so the child is ended and reaped
      // here.
      shutdown(std::chrono::milliseconds(0));
      throw std::runtime_error("the harness did not open its control socket");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reader_ = std::thread([this] { read_loop(); });
}

HarnessClient::~HarnessClient() {
  // The order matters: the harness ending closes its side of the socket, which makes the reader's
  // recv return and lets it be joined. Only then is the descriptor closed, so the reader never
  // uses a number that has been given to another file.
  shutdown();
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) ::close(fd_);
}

void HarnessClient::read_loop() {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // One read may hold several lines or part of one. After {"id":1}, a newline and {"id" the
    // first answer is stored and the tail stays in the buffer for the next read.
    for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      Json answer = Json::parse(buffer.substr(start, nl - start));
      std::int64_t id = answer.contains("id") && answer["id"].is_number_integer()
                            ? answer["id"].get<std::int64_t>()
                            : 0;
      std::lock_guard lock(mutex_);
      answers_[id] = std::move(answer);
      arrivals_.push_back(id);
      // Wakes all waiters, as each may be waiting for a different id.
      arrived_.notify_all();
    }
    buffer.erase(0, start);
  }
  std::lock_guard lock(mutex_);
  // Releases waiters whose answer can no longer come.
  closed_ = true;
  arrived_.notify_all();
}

std::int64_t HarnessClient::send(Json request) {
  std::int64_t id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  request["id"] = id;
  std::string line = request.dump() + "\n";
  // Held for the whole line so that requests from two threads cannot mix. It is not mutex_,
  // because the reader must be able to store answers while a send is blocked.
  std::lock_guard lock(write_mutex_);
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the harness control socket is closed");
    done += static_cast<std::size_t>(n);
  }
  return id;
}

Json HarnessClient::wait(std::int64_t id, Clock::duration timeout) {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, timeout, [&] { return answers_.contains(id) || closed_; }))
    throw std::runtime_error("no answer from the harness for request " + std::to_string(id));
  // The map is looked at before giving up, so an answer that came before the close is still
  // returned. It is then removed: each answer can be waited for once.
  auto it = answers_.find(id);
  if (it == answers_.end())
    throw std::runtime_error("the harness closed before answering request " + std::to_string(id));
  Json answer = std::move(it->second);
  answers_.erase(it);
  return answer;
}

std::vector<std::int64_t> HarnessClient::arrivals() {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

Invoked HarnessClient::to_invoked(const Json &answer) {
  Invoked out;
  if (answer.contains("protocol_error")) {
    out.protocol_error = answer["protocol_error"].get<std::string>();
    return out;
  }
  out.ok = answer.value("ok", false);
  if (answer.contains("json")) out.json = answer["json"].get<std::string>();
  if (answer.contains("bytes_b64"))
    out.bytes = decode_base64(answer["bytes_b64"].get<std::string>());
  if (answer.contains("error")) out.error = answer["error"].get<std::string>();
  return out;
}

Invoked HarnessClient::invoke(const std::string &command, Json args, const std::string &window,
                              const std::string &origin) {
  return to_invoked(call(Json{{"op", "invoke"},
                              {"command", command},
                              {"window", window},
                              {"origin", origin},
                              {"args", std::move(args)}}));
}

std::optional<int> HarnessClient::wait_exit(Clock::duration timeout) {
  if (exit_status_) return exit_status_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child can be reaped only once, so the status is kept for later calls. Death by signal is
      // reported as 128 plus its number, so SIGKILL (9) gives 137.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    // Checked after the first waitpid, so a zero timeout still looks once.
    if (r < 0 || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int HarnessClient::shutdown(Clock::duration timeout) {
  if (exit_status_) return *exit_status_;
  if (pid_ <= 0) return -1;
  if (fd_ >= 0 && !wait_exit(std::chrono::milliseconds(0))) {
    try {
      send(Json{{"op", "quit"}});
    } catch (const std::exception &) {
      // already gone; wait below
    }
  }
  if (auto status = wait_exit(timeout)) return *status;
  ::kill(pid_, SIGKILL);  // only our own child, and only when it would not quit
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Records the forced end as -1, not 137, and keeps a later call from signalling a pid that may
  // have been reused.
  exit_status_ = -1;
  return -1;
}

}  // namespace ostrel::testlib
