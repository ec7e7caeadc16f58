// The store lock: flock(2) on runtime/runtime.lock, the call the platform's
// other processes use too. The kernel drops it when the last descriptor of
// the open file closes, so a holder that dies frees it at once; the
// descriptor is close-on-exec so no child can keep it alive. The holder may
// be another process, so a waiter polls.

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "server/runtime_control_store.hpp"
#include "shell/runtime.hpp"
#include "support/fs/private_files.hpp"
#include "support/stop_scope.hpp"
#include "support/sys_error.hpp"

namespace ostrel::runtime_control_store {

RuntimeStoreLock &RuntimeStoreLock::operator=(RuntimeStoreLock &&other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

RuntimeStoreLock::~RuntimeStoreLock() { release(); }

void RuntimeStoreLock::release() noexcept {
  if (!fd_) return;
  (void)::flock(fd_.get(), LOCK_UN);  // closing unlocks anyway
  fd_.reset();
}

// One waiter's lock file and its deadline.
struct RuntimeControlStore::LockAttempt {
  support::UniqueFd fd;
  std::string path;
  std::string display_name;
  std::chrono::milliseconds timeout;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  // The lock when it was free; an error when it cannot be taken or the wait
  // is over (the time-out, or the quit: the stop of the work this runs in);
  // none when the caller should try again later.
  std::optional<Result<RuntimeStoreLock>> attempt() {
    for (;;) {
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return RuntimeStoreLock(std::move(fd));
      const int error = errno;
      if (error == EINTR) continue;
      if (error != EWOULDBLOCK)
        return Result<RuntimeStoreLock>(
            fail(support::sys_error("failed to lock runtime.lock " + path, error)));
      break;
    }
    if (std::chrono::steady_clock::now() - start >= timeout ||
        support::current_stop_token().stop_requested())
      return Result<RuntimeStoreLock>(
          fail("timed out waiting for runtime.lock " + path + " after " + short_duration(timeout) +
               "; another " + display_name + " desktop or veltan-runtime process may be stuck"));
    return std::nullopt;
  }
};

Result<RuntimeControlStore::LockAttempt> RuntimeControlStore::start_lock(
    std::chrono::milliseconds timeout) const {
  OSTREL_TRY(ensure_layout());
  const std::string p = lock_file_.string();
  // Default mode (0666 less the umask): other processes of the user open it too.
  auto file = support::open_own_file(lock_file_, O_RDWR | O_CREAT, 0666);
  if (!file) return fail("failed to open runtime lock " + p + ": " + file.error());
  return LockAttempt{std::move(file->fd), p, display_name_, timeout};
}

Result<RuntimeStoreLock> RuntimeControlStore::lock_with_timeout(
    std::chrono::milliseconds timeout) const {
  auto waiter = OSTREL_TRY(start_lock(timeout));
  const auto quit = support::current_stop_token();
  std::mutex mutex;
  std::condition_variable_any never;
  for (;;) {
    if (auto taken = waiter.attempt()) return std::move(*taken);
    std::unique_lock lock(mutex);
    never.wait_for(lock, quit, kLockRetryInterval, [] { return false; });
  }
}

shell::Task<Result<RuntimeStoreLock>> RuntimeControlStore::lock_awaited(
    std::chrono::milliseconds timeout) const {
  auto waiter = OSTREL_CO_TRY(start_lock(timeout));
  for (;;) {
    if (auto taken = waiter.attempt()) co_return std::move(*taken);
    // A run time that stops drops its timers: the next attempt sees the quit.
    auto pause = shell::sleep_for(kLockRetryInterval);
    co_await std::move(pause);
  }
}

}  // namespace ostrel::runtime_control_store
