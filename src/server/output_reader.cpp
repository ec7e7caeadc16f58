/*
 * Collects a pipe's bytes on a worker thread that waits on the pipe and on an eventfd together.
 * The worker builds its result in locals and publishes it under the mutex, setting `done_` last,
 * which wakes wait_until. Callers either wait and then call finish, or call stop to cut the
 * reading short.
 */
#include "server/output_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "support/sys_error.hpp"

namespace ostrel::veltan_server {

OutputReader::OutputReader(support::UniqueFd pipe, std::size_t limit)
    : pipe_(std::move(pipe)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), limit_(limit) {
  if (pipe_) ::fcntl(pipe_.get(), F_SETFL, ::fcntl(pipe_.get(), F_GETFL) | O_NONBLOCK);
  thread_ = std::thread([this] { run(); });
}

OutputReader::~OutputReader() { stop(); }

void OutputReader::run() {
  std::string bytes;
  std::string error;
  bool stopping = false;
  char buf[16384];
  if (!wake_) error = "eventfd failed";
  while (error.empty()) {
    if (!stopping) {
      pollfd fds[2] = {{pipe_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        error = support::sys_error("poll", errno);
        break;
      }
      if (fds[1].revents != 0) stopping = true;  // drain what is there, then end
    }
    // Never asks for more than the limit leaves; a limit of 0 reads nothing and ends like end of
    // file.
    std::size_t want = std::min(sizeof buf, limit_ - bytes.size());
    ssize_t n = ::read(pipe_.get(), buf, want);
    if (n > 0) {
      bytes.append(buf, static_cast<std::size_t>(n));
      if (bytes.size() >= limit_) break;
      continue;
    }
    if (n == 0) break;  // end of file
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // An empty pipe ends the reading only after a stop request; otherwise the loop goes back to
      // poll.
      if (stopping) break;
      continue;
    }
    error = support::sys_error("read", errno);
  }
  pipe_.reset();
  std::lock_guard lock(mutex_);
  bytes_ = std::move(bytes);
  error_ = std::move(error);
  done_ = true;
  done_cv_.notify_all();
}

bool OutputReader::wait_until(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  return done_cv_.wait_until(lock, until, [this] { return done_; });
}

void OutputReader::stop() {
  if (!thread_.joinable()) return;
  // Without an eventfd the worker ends at once with an error, so the join below still returns.
  if (wake_) {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
    (void)ignored;
  }
  thread_.join();
}

Result<std::string> OutputReader::finish() {
  // Sends no stop request, so this blocks until the worker ends by itself.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  if (!error_.empty()) return fail(error_);
  return bytes_;
}

}  // namespace ostrel::veltan_server
